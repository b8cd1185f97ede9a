#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Usage: ./test.sh     (build in build-test/, run the fuzz targets briefly, then all tests)
# Each stage writes its full output to a log and shows it only when the stage fails; the last
# lines are one summary per stage. The exit code is non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_need_packages "${ZV_BUILD_PACKAGES[@]}" "${ZV_TEST_PACKAGES[@]}" || exit 1

jobs=${ZV_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-test
logs="$PWD/$build/logs"
mkdir -p "$logs"
summary=()
failed=0

# Runs a stage with its output in a log; on failure shows the log's last lines.
stage() {
  local log=$1
  shift
  if "$@" >"$log" 2>&1; then
    return 0
  fi
  echo "---- the last 60 lines of $log ----"
  tail -n 60 "$log"
  return 1
}

echo "build: ASan+UBSan in $build/ ..."
build_all() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON && cmake --build "$build" -j "$jobs"
}
if stage "$logs/build.log" build_all; then
  summary+=("build: ok (log: $build/logs/build.log)")
else
  summary+=("build: FAILED (log: $build/logs/build.log)")
  printf '%s\n' "${summary[@]}"
  exit 1
fi

# The fuzz targets for a bounded time (clang's libFuzzer, ASan and UBSan).
if [ -x tests/fuzz/run.sh ] && command -v clang++ >/dev/null; then
  echo "fuzz: the fuzz targets briefly ..."
  if stage "$logs/fuzz.log" env ZV_FUZZ_BUILD="$PWD/build-fuzz" tests/fuzz/run.sh 30; then
    runs=$(grep -Eo '^Done [0-9]+ runs' "$logs/fuzz.log" | awk '{n++; s+=$2} END {printf "%d target(s), %d runs", n, s}')
    summary+=("fuzz: ok, $runs (log: $build/logs/fuzz.log)")
  else
    summary+=("fuzz: FAILED (log: $build/logs/fuzz.log)")
    failed=1
  fi
else
  summary+=("fuzz: skipped (no clang++)")
fi

echo "tests: CTest ..."
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) >"$logs/ctest.log" 2>&1
ctest_status=$?
total=$(grep -Eo 'tests failed out of [0-9]+' "$logs/ctest.log" | grep -Eo '[0-9]+$' | tail -1)
bad=$(grep -Eo '[0-9]+ tests failed out of' "$logs/ctest.log" | grep -Eo '^[0-9]+' | tail -1)
if [ -z "$total" ]; then
  tail -n 60 "$logs/ctest.log"
  summary+=("tests: CTest did not finish (log: $build/logs/ctest.log)")
  failed=1
else
  if [ "$ctest_status" -ne 0 ]; then
    # The failed tests' own output, then CTest's list of them.
    grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +' "$logs/ctest.log" | tail -n 300
    failed=1
  fi
  # Tests that skip themselves (no tmux, say) count as passed in CTest's own line.
  skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' "$logs/ctest.log")
  line="tests: $((total - bad - skipped)) passed, $bad failed"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
  summary+=("$line (log: $build/logs/ctest.log)")
fi
[ "$ctest_status" -eq 0 ] || failed=1

printf '%s\n' "${summary[@]}"
exit "$failed"
