#!/usr/bin/env bash
# Records everything mdbmaint makes of a fixed set of databases, so that a
# change of the engine's internals can be shown to leave its outputs byte for
# byte the same (compare two records with scripts/compare_outputs.sh).
#
#   scripts/engine_outputs.sh MDBMAINT OUTDIR
#
# Inputs: every .mdb and .accdb (read and checked; compact and repair refuse it) under
# tests/fixtures, and two small databases made by jetgen (Jet 3 of 9 MB, past
# the size at which check reads with several threads, and Jet 4 of 3 MB).
# Each input is taken intact and as damaged copies, one page zeroed each
# (scripts/damage_copy.py: a data page, an index leaf page, page 2; which
# page follows from GUARD_SEED and the file's name).
#
# For each input and damage, OUTDIR/<input>/<damage>/ holds:
#   input.sha256, damage.txt   what was run on (and the zeroed page)
#   NAME.out NAME.err NAME.status   standard output, standard error and exit
#                                   status of tables, dump (every table),
#                                   check, check-json (check --json), compact
#                                   (compact FILE compacted.mdb) and repair
#                                   (repair of a copy, in place)
#   compacted.mdb, repaired.mdb     the files they wrote (when they wrote one)
#   files-after.txt                 every file left in the run's folder
# and OUTDIR/MANIFEST lists the sha256 sum of every file, sorted by path.
#
# Every command runs in a scratch folder on the file's name relative to it
# (e.g. fixtures/V1997/testV1997.mdb) with argv[0] "mdbmaint"; what is left
# of the scratch folder's path or the binary's path in any output is
# replaced, so that records made from different places and builds compare.
#
# Environment:
#   JETGEN      the generator (default: jetgen beside MDBMAINT, else
#               ../bench/jetgen from MDBMAINT's folder). jetgen builds its
#               pages with the engine, so a changed engine may generate other
#               bytes: give the old build's jetgen to compare the same input.
#   GUARD_SEED  chooses the damaged pages (default 1)
#   TIMEOUT     seconds one command may take before it counts as hung
#               (default 120; status 124 is recorded)
set -euo pipefail

usage() { echo "usage: $0 MDBMAINT OUTDIR" >&2; exit 2; }
[ $# -eq 2 ] || usage

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MDBMAINT="$(realpath "$1")"
OUTDIR="$2"
SEED="${GUARD_SEED:-1}"
TIMEOUT="${TIMEOUT:-120}"
DAMAGE="$ROOT/scripts/damage_copy.py"

[ -x "$MDBMAINT" ] || { echo "$0: $MDBMAINT is not an executable" >&2; exit 2; }
if [ -z "${JETGEN:-}" ]; then
  for candidate in "$(dirname "$MDBMAINT")/jetgen" "$(dirname "$MDBMAINT")/../bench/jetgen"; do
    if [ -x "$candidate" ]; then JETGEN="$candidate"; break; fi
  done
fi
if [ -z "${JETGEN:-}" ] || [ ! -x "$JETGEN" ]; then
  echo "$0: jetgen not found; set JETGEN" >&2
  exit 2
fi
JETGEN="$(realpath "$JETGEN")"

# A record is complete or absent: an old one is never written over.
if [ -e "$OUTDIR" ] && [ -n "$(ls -A "$OUTDIR")" ]; then
  echo "$0: $OUTDIR exists and is not empty" >&2
  exit 2
fi
mkdir -p "$OUTDIR"
OUTDIR="$(realpath "$OUTDIR")"

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/engine-outputs.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
INPUTS="$SCRATCH/inputs"  # the intact inputs, under their relative names
RUN="$SCRATCH/run"        # the folder each case runs in

# sed patterns matching a path literally.
literal() { printf '%s' "$1" | sed 's/[][\.*^$|/]/\\&/g'; }
RUN_RE="$(literal "$RUN")"
SCRATCH_RE="$(literal "$SCRATCH")"
MDBMAINT_RE="$(literal "$MDBMAINT")"
JETGEN_RE="$(literal "$JETGEN")"

# The scratch and binary paths are the only parts of an output that depend
# on where the record is made; they are replaced, nothing else is touched.
normalise() {
  sed -i -e "s/$RUN_RE\///g" -e "s/$RUN_RE/./g" -e "s/$SCRATCH_RE/<scratch>/g" \
    -e "s/$MDBMAINT_RE/mdbmaint/g" -e "s/$JETGEN_RE/jetgen/g" "$@"
}

# run_mdbmaint DIR NAME ARGS...: runs mdbmaint ARGS in $RUN, keeping its
# standard output, standard error and exit status in DIR/NAME.*.
run_mdbmaint() {
  local dir="$1" name="$2" status=0
  shift 2
  # shellcheck disable=SC2016 # expanded by the inner bash: argv[0] becomes "mdbmaint"
  (cd "$RUN" && timeout "$TIMEOUT" bash -c 'exec -a mdbmaint "$0" "$@"' "$MDBMAINT" "$@") \
    </dev/null >"$dir/$name.out" 2>"$dir/$name.err" || status=$?
  echo "$status" >"$dir/$name.status"
  normalise "$dir/$name.out" "$dir/$name.err"
}

# record_case REL DAMAGE: runs every command on $RUN/REL and records the
# results in OUTDIR/REL/DAMAGE.
record_case() {
  local rel="$1" damage="$2"
  local dir="$OUTDIR/$rel/$damage"
  mkdir -p "$dir"
  (cd "$RUN" && sha256sum "$rel") >"$dir/input.sha256"
  run_mdbmaint "$dir" tables tables "$rel"
  run_mdbmaint "$dir" dump dump "$rel"
  # check reads with one thread per core by default; fixed here so that a
  # record does not depend on the machine (the report is meant to be the
  # same for any number, and the 9 MB input reaches the threaded reading).
  run_mdbmaint "$dir" check check --threads 2 "$rel"
  run_mdbmaint "$dir" check-json check --threads 2 --json "$rel"
  run_mdbmaint "$dir" compact compact "$rel" compacted.mdb
  [ ! -f "$RUN/compacted.mdb" ] || cp "$RUN/compacted.mdb" "$dir/compacted.mdb"
  # $RUN/REL is already a copy: the repair works on it in place.
  run_mdbmaint "$dir" repair repair "$rel"
  [ ! -f "$RUN/$rel" ] || cp "$RUN/$rel" "$dir/repaired.mdb"
  (cd "$RUN" && find . -mindepth 1 | LC_ALL=C sort) >"$dir/files-after.txt"
}

# record_input REL: the intact input and each damaged copy of $INPUTS/REL.
record_input() {
  local rel="$1" damage page
  echo "== $rel" >&2
  for damage in intact data-page index-leaf page2; do
    rm -rf "$RUN"
    mkdir -p "$RUN/$(dirname "$rel")"
    if [ "$damage" = intact ]; then
      cp "$INPUTS/$rel" "$RUN/$rel"
      page=""
    else
      # The page follows from the relative name, not from where it lies.
      page="$(cd "$INPUTS" && python3 "$DAMAGE" "$rel" "$RUN/$rel" "$damage" "$SEED")" || {
        local status=$?
        [ "$status" -eq 3 ] || { echo "$0: damage_copy.py failed on $rel" >&2; exit 1; }
        mkdir -p "$OUTDIR/$rel"
        echo "$damage: no such page" >>"$OUTDIR/$rel/no-damage.txt"
        continue
      }
    fi
    record_case "$rel" "$damage"
    [ -z "$page" ] || echo "zeroed page $page (seed $SEED)" >"$OUTDIR/$rel/$damage/damage.txt"
  done
  rm -rf "$RUN"
}

start=$(date +%s)
mkdir -p "$INPUTS/fixtures" "$INPUTS/generated"

# The fixtures, in a fixed order.
(cd "$ROOT/tests/fixtures" && find . -type f \( -name '*.mdb' -o -name '*.accdb' \) | sed 's|^\./||' | LC_ALL=C sort) \
  >"$SCRATCH/fixtures.txt"
while IFS= read -r f; do
  mkdir -p "$INPUTS/fixtures/$(dirname "$f")"
  cp "$ROOT/tests/fixtures/$f" "$INPUTS/fixtures/$f"
done <"$SCRATCH/fixtures.txt"

# Generated databases, as bench/run.sh makes them but small; the template is
# named so that the generator does not depend on where it was built.
generate() {
  local format="$1" size_mb="$2" template="$3"
  local rel="generated/jet${format}_${size_mb}mb.mdb"
  local dir="$OUTDIR/$rel"
  mkdir -p "$dir"
  "$JETGEN" --format "$format" --size-mb "$size_mb" --deleted 0.2 --seed 42 \
    --template "$ROOT/tests/fixtures/$template" "$INPUTS/$rel" >"$dir/jetgen.out"
  sed -i "s/$(literal "$INPUTS")\///g" "$dir/jetgen.out"
  normalise "$dir/jetgen.out"
  echo "$rel" >>"$SCRATCH/generated.txt"
}
: >"$SCRATCH/generated.txt"
generate 3 9 password/V1997_no-password.mdb
generate 4 3 empty/emptyV2000.mdb

while IFS= read -r f; do record_input "fixtures/$f"; done <"$SCRATCH/fixtures.txt"
while IFS= read -r rel; do record_input "$rel"; done <"$SCRATCH/generated.txt"

(cd "$OUTDIR" && find . -type f ! -path ./MANIFEST -print0 | LC_ALL=C sort -z | xargs -0 sha256sum |
  sed 's|  \./|  |') >"$SCRATCH/MANIFEST"
mv "$SCRATCH/MANIFEST" "$OUTDIR/MANIFEST"
echo "recorded $(wc -l <"$OUTDIR/MANIFEST") files in $OUTDIR in $(($(date +%s) - start)) s" >&2
