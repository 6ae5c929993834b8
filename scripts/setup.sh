#!/usr/bin/env bash
# Installs what building and testing need, only where it is missing:
# Debian packages with apt (through sudo when not root), and the pinned npm
# packages of the test oracles.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# qt6-translations-l10n gives Qt's own texts in the user's language (the
# program depends on it); lintian, appstream and desktop-file-utils judge the
# Debian package in the tests.
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev mdbtools fonts-dejavu-core qt6-translations-l10n
          lintian appstream desktop-file-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm); only a
# machine without it gets Debian's.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The second independent reader used as a test oracle, pinned by the lock file.
if [ -f "$here/tests/oracle/package-lock.json" ]; then
  lock_stamp="$here/tests/oracle/node_modules/.package-lock.json"
  if [ ! -f "$lock_stamp" ] || [ "$here/tests/oracle/package-lock.json" -nt "$lock_stamp" ]; then
    (cd "$here/tests/oracle" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
