#!/usr/bin/env bash
# Builds everything and runs every test: the engine's fuzz targets briefly
# under the sanitizers, then the whole ctest suite.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"

if [ -x "$here/scripts/fuzz.sh" ]; then
  FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$here/scripts/fuzz.sh"
fi

"$here/scripts/build.sh" -DQDL_BUILD_TESTS=ON -DQDL_BUILD_BENCH=ON -DQDL_WERROR=ON
build="${BUILD_DIR:-$here/build}"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 900)

# A short benchmark on generated databases: each one must pass the check and
# both independent readers; the table of times is printed for the record
# (times on a shared machine are not pass or fail).
bench_work=$(mktemp -d)
trap 'rm -rf "$bench_work"' EXIT
WORK="$bench_work" "$here/bench/run.sh" --prebuilt "$build" --sizes "${BENCH_SIZES:-10 100}" --formats "4 3" --repeat 1
