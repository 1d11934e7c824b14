#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the studio.
# It needs a display: on a desktop it opens there; with no display (DISPLAY
# and WAYLAND_DISPLAY unset) it installs and builds, then says so and stops,
# unless QT_QPA_PLATFORM is set by the caller (for example to run it under
# Xvfb or offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."

# Qt warns when the runtime folder is missing; the single-instance lock lives there.
# One folder per user, the same at every start, private to the user.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run-studio: the studio is built, but there is no display to show it on (DISPLAY is not set)." >&2
  if command -v xvfb-run >/dev/null 2>&1; then
    echo "run-studio: start it from a desktop session, or under a virtual one: xvfb-run -a bash tools/run-studio.sh" >&2
  else
    echo "run-studio: start it from a desktop session, or install the package xvfb and run it under xvfb-run." >&2
  fi
  exit 1
fi

exec build/bin/QuendrikApp "$@"
