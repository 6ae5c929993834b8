#!/usr/bin/env bash
# The long run of the reliability tests:
# 1. mdbmaint compact, mdbmaint repair and the whole Komprimieren command
#    killed with SIGKILL at many random moments (${STRESS_RUNS:-300} kills per
#    case and seed, seeds ${STRESS_SEEDS:-"1 2 3"});
# 2. the fault sweeps and the other reliability tests once;
# 3. scripts/fuzz.sh (the engine's fuzz targets under the sanitizers) for
#    ${STRESS_FUZZ_SECONDS:-300} seconds per target; 0 leaves it out.
# Builds in ${STRESS_BUILD_DIR:-build-stress} (and build-stress-fuzz). Fails
# on the first database found damaged, changed or replaced by a stray file,
# and on any fuzz finding.
#
# Longer: STRESS_RUNS=2000 STRESS_SEEDS="$(seq 1 10)" STRESS_FUZZ_SECONDS=3600 scripts/stress.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${STRESS_BUILD_DIR:-$here/build-stress}"
runs="${STRESS_RUNS:-300}"
seeds="${STRESS_SEEDS:-1 2 3}"
fixtures="${QDL_FIXTURES_DIR:-$here/tests/fixtures}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDL_BUILD_TESTS=ON -DQDL_WERROR=ON \
  -DQDL_FIXTURES_DIR="$fixtures" >/dev/null
cmake --build "$build" --target reliability_engine_tests reliability_command_tests mdbmaint \
  --parallel "${STRESS_JOBS:-2}"

bin="$build/tests/reliability"
export QT_QPA_PLATFORM=offscreen
for seed in $seeds; do
  echo "crash runs: $runs kills per case, seed $seed"
  log="$build/stress-seed-$seed.log"
  status=0
  QDL_CRASH_RUNS="$runs" QDL_CRASH_SEED="$seed" "$bin/reliability_command_tests" --gtest_filter='CrashTest.*' \
    >"$log" 2>&1 || status=$?
  grep -E '^(mdbmaint|Komprimieren)|FAILED|PASSED|SKIPPED' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "FAILED: a crash run left a damaged or changed database (seed $seed, log: $log)" >&2
    exit 1
  fi
done

echo "fault sweeps and the other reliability tests"
"$bin/reliability_engine_tests"
"$bin/reliability_command_tests" --gtest_filter='-CrashTest.*'

# The engine's fuzz targets (reader and check, compaction, repair), longer
# than the short run of scripts/test.sh.
fuzz_seconds="${STRESS_FUZZ_SECONDS:-300}"
if [ "$fuzz_seconds" -gt 0 ]; then
  FUZZ_SECONDS="$fuzz_seconds" FUZZ_BUILD_DIR="${build}-fuzz" "$here/scripts/fuzz.sh"
fi
echo "stress: all passed"
