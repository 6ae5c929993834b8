#!/usr/bin/env bash
# Benchmarks of mdbmaint on generated databases, each operation timed side by
# side with a reference in the same run:
#   compact  vs  cp SRC DST + sync DST   (compact flushes its copy, so the copy is flushed here too)
#   check    vs  cat FILE > /dev/null
#   dump     vs  mdb-export of the same tables (with large values: of those
#                mdb-export reads, "Archiv" left out at 16 MB and more)
#   repair   vs  cp + sync of the damaged file (repair writes and flushes a new file)
# Prints one table row per (size, operation): time, reference time, ratio,
# peak memory (max RSS of the child) and time per MB. Each pair runs
# REPEAT times alternately; the fastest of each is kept (the machine is
# shared, and the minimum is the least disturbed figure).
#
#   bench/run.sh [--sizes "10 100"] [--formats "4 3 ace"] [--with-1gb] [--with-large-values [MB]] [--repeat N]
#                [--keep] [--prebuilt DIR]
#
# Formats: 3 (Access 97), 4 (Access 2000-2003), ace (an Access 2010 .accdb, its text keys in the General order of 2010).
#
# --prebuilt DIR takes mdbmaint and jetgen from an existing build folder
# (configured with -DQDL_BUILD_BENCH=ON) instead of making a Release build;
# the test command runs a short benchmark that way.
#
# 1 GB databases need about 4 GB of free disk in WORK (the file, the
# compacted copy, the damaged copy and its repair) and several minutes per
# operation; they are made only with --with-1gb.
#
# --with-large-values [MB] adds, per format, a database of 10 MB of the usual
# tables and the table "Archiv" of three rows, each with an OLE value of MB
# (100 unless given; 1 MB more from row to row) and a Memo of a quarter of
# that (about 400 MB in all at 100), chained over long value pages. Its
# repair gets a copy with one page in the middle of an OLE value's chain
# wiped out instead of an index leaf. Its goal for peak memory is below
# 64 MB for every operation, whatever the size of the largest value. It needs
# about 2 GB of free disk in WORK.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-/tmp/build-bench}"
WORK="${WORK:-/tmp/bench-work}"
SIZES="10 100"
FORMATS="4"
REPEAT=3
KEEP=0
PREBUILT=""
LARGE_MB=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) SIZES="$2"; shift 2 ;;
    --formats) FORMATS="$2"; shift 2 ;;
    --with-1gb) SIZES="$SIZES 1024"; shift ;;
    --with-large-values)
      LARGE_MB=100; shift
      if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then LARGE_MB="$1"; shift; fi ;;
    --repeat) REPEAT="$2"; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --prebuilt) PREBUILT="$2"; shift 2 ;;
    *) echo "usage: $0 [--sizes \"10 100\"] [--formats \"4 3 ace\"] [--with-1gb] [--with-large-values [MB]] [--repeat N] [--keep] [--prebuilt DIR]" >&2; exit 2 ;;
  esac
done

for tool in mdb-export node /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

if [ -n "$PREBUILT" ]; then
  BUILD="$PREBUILT"
  echo "== using the binaries built in $BUILD"
else
  echo "== building (Release) in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQDL_BUILD_BENCH=ON -DQDL_BUILD_GUI=OFF \
    -DQDL_BUILD_TESTS=OFF -DQDL_WERROR=OFF >/dev/null
  cmake --build "$BUILD" --target mdbmaint jetgen -j2 >/dev/null
fi
MDBMAINT="$BUILD/tools/mdbmaint"
JETGEN="$BUILD/bench/jetgen"
ORACLE="$ROOT/tests/oracle"

mkdir -p "$WORK"
RESULTS="$WORK/results.txt"
: >"$RESULTS"

# run_timed OUTVAR CMD...: runs CMD, sets OUTVAR to "wall_seconds peak_kb cpu_seconds"
# (cpu: user + system time of CMD and its children).
run_timed() {
  local var="$1"; shift
  local tf="$WORK/time.$$"
  local t0 t1
  t0=$(date +%s%N)
  if ! /usr/bin/time -f "%M %U %S" -o "$tf" "$@"; then
    echo "bench: failed: $*" >&2
    rm -f "$tf"
    return 1
  fi
  t1=$(date +%s%N)
  printf -v "$var" "%s %s" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')" \
    "$(tail -n1 "$tf" | awk '{ printf "%s %.2f", $1, $2 + $3 }')"
  rm -f "$tf"
}

min_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }
max_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 > b + 0) ? a : b }'; }

# measure SIZE_LABEL MB OP PREP_OP OP_CMD PREP_REF REF_CMD
# PREP_* run untimed before each timed run (e.g. removing the last copy).
# The operation and its reference take turns at going first: on this
# virtual machine the first of two runs that each write a large file often
# pays more for its memory than the second (memory the host has taken back
# while it lay free is slow to touch again).
measure() {
  local label="$1" mb="$2" op="$3" prep_op="$4" op_cmd="$5" prep_ref="$6" ref_cmd="$7"
  local best_op="" best_ref="" cpu_op="" cpu_ref="" peak="" r i
  run_op() {
    bash -c "$prep_op"
    if ! run_timed r bash -c "$op_cmd"; then
      # Recorded, not fatal: the table says which operation failed where.
      echo "$label $mb $op failed - - - -" >>"$RESULTS"
      echo "  $op FAILED"
      return 1
    fi
    set -- $r
    best_op=$(min_of "$1" "$best_op"); peak=$(max_of "$2" "$peak"); cpu_op=$(min_of "$3" "$cpu_op")
  }
  run_ref() {
    bash -c "$prep_ref"
    run_timed r bash -c "$ref_cmd" || exit 1
    set -- $r
    best_ref=$(min_of "$1" "$best_ref"); cpu_ref=$(min_of "$3" "$cpu_ref")
  }
  for i in $(seq "$REPEAT"); do
    if [ $((i % 2)) = 1 ]; then
      run_op || return 0
      run_ref
    else
      run_ref
      run_op || return 0
    fi
  done
  echo "$label $mb $op $best_op $best_ref $peak $cpu_op $cpu_ref" >>"$RESULTS"
  printf '  %-8s %8.3f s  (reference %8.3f s)  cpu %6.2f s (reference %6.2f s)  peak %6.1f MB\n' \
    "$op" "$best_op" "$best_ref" "$cpu_op" "$cpu_ref" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}

for fmt in $FORMATS; do
  case "$fmt" in
    3|4) name="jet$fmt"; label_base="Jet$fmt"; ext=mdb ;;
    ace) name="ace"; label_base="ACE"; ext=accdb ;;
    *) echo "bench: unknown format $fmt (3, 4 or ace)" >&2; exit 2 ;;
  esac
  for size in $SIZES ${LARGE_MB:+large}; do
    if [ "$size" = large ]; then
      db="$WORK/${name}_large_values_${LARGE_MB}mb.$ext"
      label="${label_base}-LV"
      echo "== generating $db"
      rm -f "$db"
      "$JETGEN" --format "$fmt" --size-mb 10 --deleted 0.2 --seed 42 --large-values 3 --large-value-mb "$LARGE_MB" \
        "$db" >"$db.txt"
    else
      db="$WORK/${name}_${size}mb.$ext"
      label="$label_base"
      echo "== generating $db"
      rm -f "$db"
      "$JETGEN" --format "$fmt" --size-mb "$size" --deleted 0.2 --seed 42 "$db" >"$db.txt"
    fi
    cat "$db.txt"
    mb=$(awk -v b="$(stat -c %s "$db")" 'BEGIN { printf "%.1f", b / 1048576 }')
    tables=$(awk -F'[= ]' '/^table=/ && $2 != "AlteImporte" { printf "%s ", $2 }' "$db.txt")

    echo "== validating with mdbmaint check, mdb-export and mdb-reader"
    "$MDBMAINT" check "$db" >"$WORK/check.txt" || { cat "$WORK/check.txt"; echo "bench: check failed on $db" >&2; exit 1; }
    # A chained long value's length has 30 bits (2 bits tell where it is
    # stored); both readers take the cell's whole top byte for its kind and
    # refuse values of 16 MB and more, so they read "Archiv" only below that.
    oracle_tables=$tables
    if [ "$size" = large ] && [ "$LARGE_MB" -ge 16 ]; then oracle_tables=${tables/Archiv /}; fi
    for t in $oracle_tables; do
      mdb-export "$db" "$t" >/dev/null || { echo "bench: mdb-export failed on $t" >&2; exit 1; }
    done
    (cd "$ORACLE" && node mdb_reader_export.mjs "$db" $oracle_tables >/dev/null) ||
      { echo "bench: mdb-reader failed on $db" >&2; exit 1; }

    # A damaged copy: one leaf page of a secondary index is wiped out (with
    # large values: a page in the middle of an OLE value's chain).
    if [ "$size" = large ]; then
      page=$(awk -F'lv_page=' '/^table=Archiv/ { split($2, a, " "); print a[1] }' "$db.txt")
    else
      page=$(awk -F'index_page=' '/^table=Auftraege/ { print $2 }' "$db.txt")
    fi
    page_size=$(awk -F'page_size=' '/^file=/ { split($2, a, " "); print a[1] }' "$db.txt")
    cp "$db" "$db.damaged"
    dd if=/dev/zero of="$db.damaged" bs="$page_size" seek="$page" count=1 conv=notrunc status=none

    cat "$db" "$db.damaged" >/dev/null  # both in the page cache before timing starts
    echo "== measuring $label, $mb MB (best of $REPEAT)"
    measure "$label" "$mb" compact "rm -f '$db.compact'" "'$MDBMAINT' compact '$db' '$db.compact' >/dev/null 2>&1" \
      "rm -f '$db.cp'" "cp '$db' '$db.cp' && sync '$db.cp'"
    measure "$label" "$mb" check ":" "'$MDBMAINT' check '$db' >/dev/null 2>&1" ":" "cat '$db' >/dev/null"
    measure "$label" "$mb" dump ":" "'$MDBMAINT' dump '$db' $tables >/dev/null" \
      ":" "for t in $oracle_tables; do mdb-export '$db' \$t >/dev/null; done"
    # The repair's own copy of the damaged file is flushed before its timing
    # starts: left dirty, the kernel would write it back while the repair runs.
    measure "$label" "$mb" repair "cp '$db.damaged' '$db.repair' && sync '$db.repair'" \
      "'$MDBMAINT' repair '$db.repair' >/dev/null 2>&1" \
      "rm -f '$db.cp'" "cp '$db.damaged' '$db.cp' && sync '$db.cp'"
    if [ -f "$db.repair" ] && ! "$MDBMAINT" check "$db.repair" >/dev/null 2>&1; then
      echo "  (the damaged copy was not repaired: repair refused or failed, see above)"
    fi
    [ "$KEEP" = 1 ] || rm -f "$db.compact" "$db.cp" "$db.repair" "$db.damaged"
  done
done

echo
echo "== results (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
awk '
  BEGIN {
    goal["compact"] = "<= 2x cp"; limit["compact"] = 2
    goal["check"] = "<= 2x cat"; limit["check"] = 2
    goal["dump"] = ">= 3x faster"; limit["dump"] = 1 / 3
    goal["repair"] = "<= 3x cp"; limit["repair"] = 3
    printf "| database | size (MB) | operation | time (s) | reference (s) | ratio | goal | peak memory (MB) | time per MB (ms) | cpu (s) | reference cpu (s) |\n"
    printf "|---|---:|---|---:|---:|---:|---|---:|---:|---:|---:|\n"
  }
  $4 == "failed" {
    printf "| %s | %s | %s | failed | | | %s: MISSED | | | | |\n", $1, $2, $3, goal[$3]
    next
  }
  {
    ratio = ($5 > 0) ? $4 / $5 : 0
    mem = $6 / 1024
    # Databases of large values: memory must not grow with the largest value.
    # Their dump has no reference that reads as much (the independent readers
    # leave values of 16 MB and more out): only its memory is judged.
    large = $1 ~ /-LV$/
    judged = (large && $3 == "dump") ? "peak < 64 MB" : goal[$3]
    fast = (large && $3 == "dump") || ratio <= limit[$3]
    verdict = (fast && mem < (large ? 64 : 256)) ? "met" : "MISSED"
    printf "| %s | %s | %s | %.3f | %.3f | %.2f | %s: %s | %.1f | %.2f | %.2f | %.2f |\n", $1, $2, $3, $4, $5, ratio, judged, verdict, mem, 1000 * $4 / $2, $7, $8
    per_mb[$1 " " $3] = per_mb[$1 " " $3] sprintf(" %.2f", 1000 * $4 / $2)
  }
  END {
    print ""
    print "time per MB (ms) from the smallest to the largest database:"
    for (k in per_mb) print "  " k ":" per_mb[k]
  }' "$RESULTS"
