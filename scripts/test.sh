#!/usr/bin/env bash
# Builds everything and runs every test: the engine's fuzz targets briefly
# under the sanitizers, then the whole ctest suite.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"

if [ -x "$here/scripts/fuzz.sh" ]; then
  FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$here/scripts/fuzz.sh"
fi

"$here/scripts/build.sh" -DQDL_BUILD_TESTS=ON -DQDL_WERROR=ON
cd "${BUILD_DIR:-$here/build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 900
