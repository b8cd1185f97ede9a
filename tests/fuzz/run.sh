#!/bin/sh
# Runs the decoders' fuzz target for a bounded time under ASan and UBSan:
#   tests/fuzz/run.sh [SECONDS]      (default 60)
# Builds with clang in ${ZV_FUZZ_BUILD:-/tmp/zv-fuzz-build}; new inputs go to a scratch corpus
# there, the seeds in tests/fuzz/seeds stay as they are. Exit code 0 when nothing was found.
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${ZV_FUZZ_BUILD:-/tmp/zv-fuzz-build}
cmake -S "$root" -B "$build" -DZV_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target zv_fuzz_decode -j"$(nproc)" >/dev/null
mkdir -p "$build/corpus"
cp "$here"/seeds/* "$build/corpus/"
cd "$build"  # crash files land here
exec "$build/bin/zv_fuzz_decode" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 "$build/corpus"
