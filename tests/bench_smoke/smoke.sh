#!/usr/bin/env bash
# A generated database is sound: for each format a small database from
# jetgen passes mdbmaint check, and both independent readers (mdbtools and
# mdb-reader) read every generated table with exactly the live rows the
# generator reports (deleted rows hidden, overflow rows followed), and
# mdbmaint's dump agrees with theirs value by value.
#
#   smoke.sh JETGEN MDBMAINT ORACLE_DIR
set -euo pipefail
JETGEN="$1"; MDBMAINT="$2"; ORACLE="$3"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "bench_smoke: $*" >&2; exit 1; }

for fmt in 3 4; do
  db="$WORK/jet$fmt.mdb"
  "$JETGEN" --format "$fmt" --size-mb 1.5 --deleted 0.3 --seed 7 "$db" >"$db.txt" || fail "jetgen failed for Jet $fmt"
  "$MDBMAINT" check "$db" >"$db.check" 2>&1 || { cat "$db.check" >&2; fail "Jet $fmt: check found defects"; }
  grep -q "overflow=[1-9]" "$db.txt" || fail "Jet $fmt: no overflow rows were generated"
  grep -q "deleted=[1-9]" "$db.txt" || fail "Jet $fmt: no deleted rows were generated"
  while read -r line; do
    name=$(sed -n 's/^table=\([^ ]*\) .*/\1/p' <<<"$line")
    live=$(sed -n 's/.* live=\([0-9]*\) .*/\1/p' <<<"$line")
    if [ "$name" = AlteImporte ]; then
      # Dropped: no reader may list it any more.
      if mdb-tables -1 "$db" | grep -qx "$name"; then fail "Jet $fmt: dropped table $name is still listed"; fi
      continue
    fi
    rows=$(mdb-export -b hex "$db" "$name" | tail -n +2 | wc -l)
    [ "$rows" = "$live" ] || fail "Jet $fmt: mdb-export reads $rows rows of $name, expected $live"
    got=$(cd "$ORACLE" && node mdb_reader_export.mjs "$db" "$name" | grep -c '"values"' || true)
    [ "$got" = "$live" ] || fail "Jet $fmt: mdb-reader reads $got rows of $name, expected $live"
    ours=$("$MDBMAINT" dump "$db" "$name" | grep -c '"values"' || true)
    [ "$ours" = "$live" ] || fail "Jet $fmt: mdbmaint dump reads $ours rows of $name, expected $live"
  done < <(grep '^table=' "$db.txt")
  # Every value, not only the row counts: mdbmaint's reading against both oracles'.
  (cd "$ORACLE" && node compare.mjs dump --mdbmaint "$MDBMAINT" "$db" >"$db.compare" 2>&1) ||
    { cat "$db.compare" >&2; fail "Jet $fmt: the readers disagree on the generated rows"; }
done
echo "bench_smoke: ok"
