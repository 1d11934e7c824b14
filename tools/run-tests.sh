#!/usr/bin/env bash
# Installs what is needed, builds the normal and the sanitizer build, and runs
# every test in both; then builds the fuzz targets with clang and runs each a
# few seconds over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

# Free space the three builds need at their peak, in MiB: the normal build
# (about 2.3 GB), the sanitizer build (about 5 GB) and the fuzz build, the
# tests' scratch files, and room to spare. Under CI each build's object files
# and libraries go once its tests have run.
need_mib=10240
have_mib=$(df -Pm . | awk 'NR == 2 { print $4 }')
built_mib=$( (du -sm build build-asan build-fuzz 2>/dev/null || true) | awk '{ s += $1 } END { print s + 0 }')
if [ $((have_mib + built_mib)) -lt "$need_mib" ]; then
  echo "run-tests: only ${have_mib} MiB free on $(df -P . | awk 'NR == 2 { print $6 }');" \
       "the builds and tests need about ${need_mib} MiB (${built_mib} MiB of it already built)" >&2
  exit 1
fi

bash tools/install-deps.sh

# ZT_JOBS caps the build and test jobs on a machine others share.
jobs=${ZT_JOBS:-$(nproc)}
own_runtime=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  own_runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR="$own_runtime"
fi
chmod 700 "$XDG_RUNTIME_DIR"

# The few tests that need a real X server get one, on the first free display.
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$own_runtime" ] && rm -rf "$own_runtime"
  true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  display=$(head -n 1 "$display_file")
  rm -f "$display_file"
  if [ -n "$display" ]; then
    export DISPLAY=":$display"
  else
    echo "run-tests: Xvfb did not start within 10 s" >&2
  fi
fi

status=0
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DZT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
  # The tests have run: under CI the intermediate files only take space.
  if [ "${CI:-}" = true ]; then
    find "$dir" \( -name '*.o' -o -name '*.a' \) -type f -delete
  fi
}

echo "== normal build"
run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_build build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" -DZT_SANITIZE=ON

echo "== fuzz targets (clang, libFuzzer), a few seconds each over a copy of their seeds"
unset ASAN_OPTIONS UBSAN_OPTIONS
run_fuzz() {
  local name=$1 seeds=$2; shift 2
  local work
  work=$(mktemp -d)
  mkdir "$work/corpus"
  cp "$seeds"/* "$work/corpus/"  # the repository's seeds stay as they are
  if ! TMPDIR="$work" build-fuzz/bin/"$name" -max_total_time=5 -print_final_stats=0 "$@" "$work/corpus" \
      >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    echo "$name failed"
    status=1
  fi
  rm -rf "$work"
}
if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZT_WERROR=ON -DZT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null && cmake --build build-fuzz -j "$jobs" --target fuzz_ps_parser fuzz_ifo_reader fuzz_project_reader; then
  run_fuzz fuzz_ps_parser tests/splitter/fuzz/corpus/ps -max_len=65536
  run_fuzz fuzz_ifo_reader tests/splitter/fuzz/corpus/ifo -max_len=16384 -close_fd_mask=2
  run_fuzz fuzz_project_reader tests/storyboard/fuzz/corpus -max_len=8192
else
  echo "the fuzz targets do not build"
  status=1
fi

exit $status
