#!/bin/sh
# Runs the fuzz targets for a bounded time under ASan and UBSan:
#   tests/fuzz/run.sh [SECONDS]           every target, SECONDS in all (default 60), split evenly
#   tests/fuzz/run.sh TARGET SECONDS      one target (decode, fat, settings, prtlib, catalog,
#                                         keyscript, session) for SECONDS
# Extra libFuzzer options come from ZV_FUZZ_ARGS (e.g. ZV_FUZZ_ARGS=-runs=10000000).
# Builds with clang in ${ZV_FUZZ_BUILD:-/tmp/zv-fuzz-build}; new inputs go to a scratch corpus
# there (corpus_TARGET), the seeds in tests/fuzz/seeds* stay as they are; an input that fails is
# left in the build folder as crash-* and belongs in tests/fuzz/crashes_TARGET, which CTest
# replays. Exit code 0 when nothing was found.
set -eu
targets="decode fat settings prtlib catalog keyscript session"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${ZV_FUZZ_BUILD:-/tmp/zv-fuzz-build}
if [ $# -ge 2 ]; then
  targets=$1
  each=$2
else
  n=$(echo $targets | wc -w)
  each=$(( ${1:-60} / n ))
  [ "$each" -ge 1 ] || each=1
fi
# The libraries the readers' targets link get the fuzzer's coverage and the sanitizers too; the
# fuzz build is no warnings gate (the ordinary build is).
cmake -S "$root" -B "$build" -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_WERROR=OFF \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -O1" >/dev/null
for t in $targets; do
  cmake --build "$build" --target "zv_fuzz_$t" -j"${ZV_FUZZ_JOBS:-6}" >/dev/null
done
cd "$build"  # crash files land here
status=0
for t in $targets; do
  seeds="$here/seeds_$t"
  [ "$t" = decode ] && seeds="$here/seeds"
  mkdir -p "$build/corpus_$t"
  cp "$seeds"/* "$build/corpus_$t/"
  # Shrunk members fill the code table and clear it only after some 10 KB of data.
  len=4096
  [ "$t" = decode ] && len=65536
  echo "fuzz: $t for $each s"
  # shellcheck disable=SC2086
  "$build/bin/zv_fuzz_$t" -max_total_time="$each" -max_len="$len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 ${ZV_FUZZ_ARGS:-} "$build/corpus_$t" || status=1
done
exit $status
