#!/usr/bin/env bash
# The long run of the reliability tests:
# 1. mdbmaint compact, mdbmaint repair and the whole Komprimieren command
#    killed with SIGKILL at many random moments (${STRESS_RUNS:-300} kills per
#    case and seed, seeds ${STRESS_SEEDS:-"1 2 3"});
# 2. the fault sweeps and the other reliability tests once;
# 3. with clang, the maintenance fuzz target (compaction and repair of
#    arbitrary bytes, their promises checked) for ${STRESS_FUZZ_SECONDS:-300}
#    seconds under AddressSanitizer and UndefinedBehaviorSanitizer, seeded
#    with the fixtures; STRESS_FUZZ_SECONDS=0 leaves it out.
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
fixtures="${QDL_FIXTURES_DIR:-$here/../shared/fixtures}"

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

fuzz_seconds="${STRESS_FUZZ_SECONDS:-300}"
if [ "$fuzz_seconds" -gt 0 ] && command -v clang++ >/dev/null; then
  fbuild="${build}-fuzz"
  CC=clang CXX=clang++ cmake -S "$here" -B "$fbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDL_FUZZ=ON \
    -DQDL_BUILD_GUI=OFF -DQDL_BUILD_TESTS=ON -DQDL_WERROR=ON -DQDL_FIXTURES_DIR="$fixtures" >/dev/null
  cmake --build "$fbuild" --target fuzz_maintain --parallel "${STRESS_JOBS:-2}"
  corpus="$fbuild/corpus/fuzz_maintain"
  artifacts="$fbuild/artifacts/fuzz_maintain/"
  mkdir -p "$corpus" "$artifacts"
  find "$fixtures" -type f \( -name '*.mdb' -o -name '*.accdb' \) -size -4M -exec cp -f {} "$corpus/" \;
  find "$here/tests/reliability/fuzz_regressions" -type f ! -name 'README*' -exec cp -f {} "$corpus/" \;
  log="$fbuild/fuzz_maintain.log"
  echo "fuzzing compaction and repair for ${fuzz_seconds}s (log: $log)"
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}" \
       UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
       "$fbuild/tests/reliability/fuzz_maintain" "$corpus" -max_total_time="$fuzz_seconds" -timeout=30 \
       -rss_limit_mb=2048 -max_len=4194304 -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1; then
    echo "FAILED: the maintenance fuzz target found a crash, hang, leak or broken promise; input in $artifacts" >&2
    grep -E "ERROR|SUMMARY|broken promise|Test unit written" "$log" | head -20 >&2 || true
    echo "Save it in tests/reliability/fuzz_regressions/ once understood." >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_maintain: ${runs:-?} inputs in ${fuzz_seconds}s, no crash, hang, leak or broken promise"
fi
echo "stress: all passed"
