#!/usr/bin/env bash
# Installs what is needed, builds the normal and the sanitizer build, and runs
# every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc)
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

# The few tests that need a real X server get one.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:97
fi
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

status=0
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DZT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
}

echo "== normal build"
run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_build build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" -DZT_SANITIZE=ON

# A few seconds of the project reader's fuzz target on a copy of its seeds.
if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz (project reader)"
  unset ASAN_OPTIONS UBSAN_OPTIONS
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
     cmake --build build-fuzz -j "$jobs" --target fuzz_project_reader; then
    work=$(mktemp -d)
    cp tests/storyboard/fuzz/corpus/* "$work/"
    build-fuzz/bin/fuzz_project_reader -max_total_time=5 -max_len=8192 "$work" >/dev/null 2>"$work.log" ||
      { tail -40 "$work.log"; status=1; }
    rm -rf "$work" "$work.log"
  else
    status=1
  fi
fi

exit $status
