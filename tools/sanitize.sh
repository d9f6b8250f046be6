#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# and runs every test there. Slow (a full build of its own); not part of CI.
#   tools/sanitize.sh [extra ctest arguments, e.g. -R test_render]
# LSAN=1 also reports leaks (Qt's and fontconfig's own one-time allocations
# show up too, so it is off by default).
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build build-asan
export ASAN_OPTIONS="detect_leaks=${LSAN:-0}:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure "$@"
