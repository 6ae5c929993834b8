#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in ${FUZZ_BUILD_DIR:-build-fuzz} and runs each
# for ${FUZZ_SECONDS:-20} seconds, seeded with the fixture databases and
# the saved regression inputs. Fails on any crash, leak, hang (an input
# taking over ${FUZZ_INPUT_TIMEOUT:-10} s) or excess memory.
#
# A longer run: FUZZ_SECONDS=3600 FUZZ_KEEP_CORPUS=1 scripts/fuzz.sh
# Each run starts from the seeds in <build>/corpus/<target>/seeds; what it
# finds goes to <build>/corpus/<target>/found, which is emptied first unless
# FUZZ_KEEP_CORPUS=1 (a grown corpus would make the short run in the test
# command spend its time replaying it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
input_timeout="${FUZZ_INPUT_TIMEOUT:-10}"
fixtures="${QDL_FIXTURES_DIR:-$here/tests/fixtures}"
regressions="$here/tests/fuzz/regressions"
targets=(${FUZZ_TARGETS:-fuzz_read fuzz_compact fuzz_repair})

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQDL_FUZZ=ON -DQDL_BUILD_GUI=OFF -DQDL_BUILD_TESTS=ON -DQDL_WERROR=ON \
  -DQDL_FIXTURES_DIR="$fixtures" >/dev/null
cmake --build "$build" --target "${targets[@]}" --parallel "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for target in "${targets[@]}"; do
  bin="$build/tests/fuzz/$target"
  seeds="$build/corpus/$target/seeds"
  found="$build/corpus/$target/found"
  artifacts="$build/artifacts/$target/"
  rm -rf "$seeds"
  [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$found"
  mkdir -p "$seeds" "$found" "$artifacts"
  # Seeds: every fixture database (the ACE ones too) and every saved
  # regression input.
  find "$fixtures" -type f \( -name '*.mdb' -o -name '*.accdb' \) -exec cp -f {} "$seeds/" \;
  find "$regressions" -type f ! -name 'README*' -exec cp -f {} "$seeds/" \;

  log="$build/$target.log"
  echo "fuzzing $target for ${seconds}s (log: $log)"
  # New inputs go to the first folder named.
  if ! "$bin" "$found" "$seeds" -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb=2048 \
       -max_len=4194304 -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1; then
    echo "FAILED: $target found a crash, hang or leak; the input is in $artifacts" >&2
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -20 >&2 || true
    echo "Save it in tests/fuzz/regressions/ once understood (see the README there)." >&2
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 || true)
  echo "$target: ${runs:-?} inputs in ${seconds}s, ${rate:-?} per second, ${cov:-cov: ?}, no crash"
done
exit "$status"
