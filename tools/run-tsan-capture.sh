#!/usr/bin/env bash
# ThreadSanitizer run of the camera's streaming thread against the user
# interface: builds the camera layer's and the capture's tests with
# -fsanitize=thread in build-tsan/ and runs the tests where both threads meet
# (the camera graph, the live-frame store, the camera capture window).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DZT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1 -fsanitize=thread" "-DCMAKE_C_FLAGS_DEBUG=-g -O1 -fsanitize=thread" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "${JOBS:-6}" --target test_camera test_capture test_camera_capture
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan-capture.supp"
cd build-tsan
ctest -R '^test_camera(_capture)?$' --output-on-failure
GTEST_FILTER='StoreTest.*' ctest -R '^test_capture$' --output-on-failure
