#!/usr/bin/env bash
# Compares two records of scripts/engine_outputs.sh by their manifests: lists
# every file that differs or is in one record only, with a short diff for
# text files and the first differing bytes (and their page) for databases.
#
#   scripts/compare_outputs.sh BEFORE AFTER
#
# Exit status: 0 the records are the same, 1 some file differs, 2 wrong call
# or a record without its MANIFEST. DIFF_LINES (default 20) limits each diff.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BEFORE AFTER" >&2; exit 2; }
BEFORE="$1"
AFTER="$2"
DIFF_LINES="${DIFF_LINES:-20}"
for record in "$BEFORE" "$AFTER"; do
  [ -f "$record/MANIFEST" ] || { echo "$0: $record/MANIFEST is missing (not a complete record)" >&2; exit 2; }
done

# A manifest line is "SHA256  PATH"; paths may hold spaces. Joined by path,
# a file missing from one side reads "-" there (tab is whitespace to read, so
# an empty field would vanish).
to_tsv() { sed 's/^\([0-9a-f]\{64\}\)  /\1\t/' "$1" | awk -F'\t' '{ print $2 "\t" $1 }' | LC_ALL=C sort; }

# The page size of a database file, for naming the page of a difference.
page_size() {
  local version
  version=$(od -An -tu1 -j20 -N1 "$1" 2>/dev/null | tr -d ' ')
  if [ "$version" = 0 ]; then echo 2048; else echo 4096; fi
}

# Empty files count as text; a file with a NUL byte (a database) does not.
is_text() { [ ! -s "$1" ] || grep -Iq '' "$1"; }

show_difference() {
  local path="$1" before="$BEFORE/$1" after="$AFTER/$1"
  if [ ! -f "$before" ] || [ ! -f "$after" ]; then
    echo "  (file missing, though named in the manifest)"
  elif is_text "$before" && is_text "$after"; then
    diff -u --label "before/$path" --label "after/$path" "$before" "$after" | head -n "$DIFF_LINES" | sed 's/^/  /' || true
  else
    local size_b size_a count first ps
    size_b=$(stat -c %s "$before")
    size_a=$(stat -c %s "$after")
    count=$(cmp -l "$before" "$after" 2>/dev/null | wc -l || true)
    first=$(cmp "$before" "$after" 2>/dev/null | awk '{ print $5 }' | tr -d ',' || true)
    ps=$(page_size "$before")
    echo "  binary: $size_b bytes before, $size_a after; $count bytes differ within the common length"
    if [ -n "$first" ]; then
      echo "  first difference at byte $((first - 1)) (page $(((first - 1) / ps)) of $ps bytes)"
    fi
  fi
}

differ=0
while IFS=$'\t' read -r path sum_b sum_a; do
  if [ "$sum_b" = - ]; then
    echo "only in $AFTER: $path"
    differ=1
  elif [ "$sum_a" = - ]; then
    echo "only in $BEFORE: $path"
    differ=1
  elif [ "$sum_b" != "$sum_a" ]; then
    echo "differs: $path"
    show_difference "$path"
    differ=1
  fi
done < <(LC_ALL=C join -t $'\t' -a1 -a2 -e - -o 0,1.2,2.2 <(to_tsv "$BEFORE/MANIFEST") <(to_tsv "$AFTER/MANIFEST"))

if [ "$differ" = 0 ]; then
  echo "same: $(wc -l <"$BEFORE/MANIFEST") files"
fi
exit "$differ"
