#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Usage: ./test.sh            (build in build-test/, run the fuzz target briefly, then all tests)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_need_packages "${ZV_BUILD_PACKAGES[@]}" tmux unzip zip clang libclang-rt-14-dev dosfstools mtools

jobs=$(nproc 2>/dev/null || echo 2)
build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The decoders' fuzz target for a bounded time (clang's libFuzzer, ASan and UBSan).
if [ -x tests/fuzz/run.sh ] && command -v clang++ >/dev/null; then
  ZV_FUZZ_BUILD="$PWD/build-fuzz" tests/fuzz/run.sh 30
fi
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
