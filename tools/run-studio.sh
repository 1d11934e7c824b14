#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the studio.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -x build/bin/QuendrikApp ]; then
  exec build/bin/QuendrikApp "$@"
fi
echo "The studio's main window is not built yet. What exists so far was built into build/bin:"
ls build/bin
