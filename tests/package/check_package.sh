#!/usr/bin/env bash
# Builds the Debian package as a user would (`cpack -G DEB` in the build
# folder, into a folder of its own here) and lets Debian's own tools judge
# it: lintian must report no error and no warning, appstreamcli must accept
# the AppStream metadata (and find the desktop entry it names) and
# desktop-file-validate the desktop entry. Then what those tools do not look
# at: the dependency on Qt's translations, the test databases left out, and
# a changelog whose newest entry is this version.
#   check_package.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Exits 77 (skipped) when a tool is missing; scripts/setup.sh installs them.
set -euo pipefail
build=$1 source=$2 work=$3

for tool in cpack dpkg-deb lintian appstreamcli desktop-file-validate; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
if ! (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAILED: cpack -G DEB in $build"
  exit 1
fi
debs=("$work"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAILED: cpack made ${#debs[@]} packages in $work, not one"
  exit 1
fi
deb=${debs[0]}
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
echo "package: $(basename "$deb")"

# lintian: every error and warning fails.
expected=()
lintian --no-tag-display-limit --fail-on none "$deb" >"$work/lintian.log" 2>"$work/lintian.stderr" ||
  fail "lintian did not run: $(cat "$work/lintian.stderr")"
while IFS= read -r line; do
  case "$line" in
    E:* | W:*)
      known=no
      for e in "${expected[@]}"; do [ "$line" = "$e" ] && known=yes; done
      if [ $known = yes ]; then echo "expected until mdbmaint's page exists: $line"; else fail "lintian: $line"; fi
      ;;
  esac
done <"$work/lintian.log"

# The installed files as the package holds them.
root="$work/root"
dpkg-deb -x "$deb" "$root"

metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ ${#metainfo[@]} -ne 1 ] || [ ! -f "${metainfo[0]}" ]; then
  fail "expected one AppStream metadata file in usr/share/metainfo"
elif ! appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1; then
  # validate-tree also finds the desktop entry the metadata launches.
  cat "$work/appstream.log"
  fail "appstreamcli validate-tree: ${metainfo[0]#"$root"/}"
fi

desktop=("$root"/usr/share/applications/*.desktop)
if [ ${#desktop[@]} -ne 1 ] || [ ! -f "${desktop[0]}" ]; then
  fail "expected one desktop entry in usr/share/applications"
else
  # Hints count too: desktop-file-validate prints nothing for a clean entry.
  if ! desktop_messages=$(desktop-file-validate "${desktop[0]}" 2>&1) || [ -n "$desktop_messages" ]; then
    fail "desktop-file-validate ${desktop[0]#"$root"/}: $desktop_messages"
  fi
fi

# Qt's own texts come from Debian's package of Qt's translations.
depends=$(dpkg-deb -f "$deb" Depends)
case ", $depends," in
  *", qt6-translations-l10n"[,\ ]*) ;;
  *) fail "Depends lacks qt6-translations-l10n: $depends" ;;
esac

# The test databases stay in the source tree.
shipped_databases=$(dpkg-deb -c "$deb" | grep -i -E '\.(mdb|accdb|mde)$' || true)
[ -z "$shipped_databases" ] || fail "the package carries test databases: $shipped_databases"

# The newest changelog entry names the version the package has.
changelog="$root/usr/share/doc/$package/changelog.gz"
if [ -f "$changelog" ]; then
  newest=$(zcat "$changelog" | head -n 1)
  [[ $newest == "$package ($version) "* ]] ||
    fail "newest changelog entry \"$newest\" is not for $package $version (resources/package/changelog)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s); lintian's full report:"
  cat "$work/lintian.log"
  exit 1
fi
echo "package checked: lintian, appstreamcli and desktop-file-validate accept it"
