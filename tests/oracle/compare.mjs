#!/usr/bin/env node
// Compares the rows of Jet databases table by table, as multisets, through an
// independent reader (an "oracle"):
//
//   node compare.mjs dump --mdbmaint PATH [--oracle NAME] FILE...
//       mdbmaint's dump of each FILE against the oracle's reading of it
//   node compare.mjs pair [--oracle NAME] [--ignore TABLE.COLUMN]... SOURCE COPY
//       the oracle's reading of SOURCE against its reading of COPY (a
//       compacted or repaired database must hold the same rows); --ignore
//       leaves out a column expected to change (MSysObjects.Id, the page of
//       a table's definition, moves in a compaction)
//   node compare.mjs oracles FILE...
//       the two oracles against each other
//
// NAME is mdbtools, mdb-reader or both (the default). Exit status 0 when
// every comparison found the same rows, 1 otherwise, 2 for bad usage.
// The same comparisons are exported for other test drivers.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { fileURLToPath } from "node:url";

import { ColumnType, parseDumpText } from "./dump_format.mjs";
import { columnGap, tableGap } from "./known_gaps.mjs";
import { exportWithMdbReader } from "./mdb_reader_export.mjs";
import { exportWithMdbtools } from "./mdbtools_export.mjs";

export const ORACLES = ["mdbtools", "mdb-reader"];
const NOT_COMPARED = "<not compared>";
const SHOWN_ROWS = 5;

export function exportWithOracle(oracle, file, options = {}) {
  if (oracle === "mdbtools") return exportWithMdbtools(file, options);
  if (oracle === "mdb-reader") return exportWithMdbReader(file, options);
  throw new Error(`unknown oracle ${oracle}`);
}

// ---------------------------------------------------------------------------
// Normalisation. Each oracle shows some values less exactly than the dump
// form can; before comparing, both sides are brought to the oracle's
// precision, by the column type the oracle itself reports.

// Date/Time "YYYY-MM-DDTHH:MM:SS[.fff...]" -> milliseconds since 1970 of the
// same wall-clock time read as UTC (fractions below a millisecond kept).
function parseIsoLocal(text) {
  const m = /^([+-]?\d{4,6})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?$/.exec(text);
  if (!m) return null;
  const d = new Date(0);
  d.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  d.setUTCHours(Number(m[4]), Number(m[5]), Number(m[6]), 0);
  return d.getTime() + (m[7] ? Number(m[7]) * 1000 : 0);
}

function isoWithMillis(ms) {
  return new Date(ms).toISOString().slice(0, -1);
}

// "-001.2300" -> "-1.23", "0.000" -> "0": the same number written the same way.
function canonicalDecimal(text) {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text);
  if (!m) return text;
  const whole = m[2].replace(/^0+/, "") || "0";
  const fraction = (m[3] ?? "").replace(/0+$/, "");
  const digits = fraction ? `${whole}.${fraction}` : whole;
  return digits === "0" || m[1] !== "-" ? digits : `-${digits}`;
}

const JET_EPOCH_MS = Date.UTC(1899, 11, 30);

// Jet 3 text is in the database's code page (1252 in every fixture). Its
// five unassigned bytes (0x81 0x8D 0x8F 0x90 0x9D) come out of mdbtools'
// iconv as "?" and out of mdb-reader as U+FFFD, while the best-fit mapping
// makes them U+0081 and so on. All of these compare as "?".
function foldUnmappedCp1252(text) {
  return text.replace(/[\u0081\u008D\u008F\u0090\u009D\uFFFD]/g, "?");
}

const NORMALISE = {
  mdbtools(type, v) {
    switch (type) {
      case ColumnType.Single: // printed with %.8g
        return typeof v === "number" ? Number(Math.fround(v).toPrecision(8)) : v;
      case ColumnType.Double: // printed with %.16g
        return typeof v === "number" ? Number(v.toPrecision(16)) : v;
      case ColumnType.DateTime: {
        if (typeof v !== "string") return v;
        // mdbtools 1.0 prints every date before its epoch as "1900-01-00".
        if (v.startsWith("1900-01-00T")) return "before 1899-12-30";
        const ms = parseIsoLocal(v);
        if (ms === null) return v;
        if (ms < JET_EPOCH_MS) return "before 1899-12-30";
        // Whole seconds, rounded. Half a second rounds down: the other side
        // may be mdb-reader's millisecond value, and a stored x.5 s is never
        // exact in the day fraction; the fixtures' such values lie below.
        return isoWithMillis(Math.ceil(ms / 1000 - 0.5) * 1000);
      }
      case ColumnType.Text:
      case ColumnType.Memo: {
        // C strings: mdbtools ends the text at its first NUL.
        if (typeof v !== "string") return v;
        const nul = v.indexOf("\u0000");
        const text = foldUnmappedCp1252(nul < 0 ? v : v.slice(0, nul));
        // A Text or Memo of no characters (not null) comes out of mdb-export
        // as an unquoted empty field, which reads as null (Access 2007 writes
        // such Text values in its system tables).
        return text === "" ? null : text;
      }
      case ColumnType.Binary: {
        // mdb-export -b hex also ends a Binary (not an OLE) value at its
        // first zero byte, and what is left empty it prints like a null.
        if (typeof v?.base64 !== "string") return v;
        const bytes = Buffer.from(v.base64, "base64");
        const nul = bytes.indexOf(0);
        const kept = nul < 0 ? bytes : bytes.subarray(0, nul);
        return kept.length === 0 ? null : { base64: kept.toString("base64") };
      }
      case ColumnType.Decimal:
        return typeof v === "string" ? canonicalDecimal(v) : v;
      default:
        return v;
    }
  },
  "mdb-reader"(type, v) {
    switch (type) {
      case ColumnType.Single: // a JS number holding the float exactly
        return typeof v === "number" ? Math.fround(v) : v;
      case ColumnType.DateTime: {
        // a JS Date: whole milliseconds, rounded
        const ms = typeof v === "string" ? parseIsoLocal(v) : null;
        return ms === null ? v : isoWithMillis(Math.round(ms));
      }
      case ColumnType.Text:
      case ColumnType.Memo:
        return typeof v === "string" ? foldUnmappedCp1252(v) : v;
      case ColumnType.Decimal:
        // mdb-reader writes as many decimals as the column's scale; the
        // dump's exact decimal need not pad.
        return typeof v === "string" ? canonicalDecimal(v) : v;
      default:
        return v;
    }
  },
};

// ---------------------------------------------------------------------------
// Sides. A side is what one reader read from one file:
//   { label, file, tables: Map(name -> { columnNames, rows, types?, error? }),
//     tableNames: [names] or null when the reader lists no tables apart
//     from their rows }

export function sideFromExport(label, file, exported) {
  const tables = new Map();
  for (const t of exported) {
    tables.set(t.name, {
      columnNames: t.columns.map((c) => c.name),
      types: new Map(t.columns.map((c) => [c.name, c.type])),
      rows: t.rows,
      error: t.error,
    });
  }
  return { label, file, tables, tableNames: exported.map((t) => t.name) };
}

export function oracleSide(oracle, file, options = {}) {
  return sideFromExport(oracle, file, exportWithOracle(oracle, file, options));
}

// Runs `mdbmaint dump FILE` (and `mdbmaint tables FILE` for the names of
// tables without rows). Throws with mdbmaint's message when it fails.
export function mdbmaintSide(mdbmaint, file) {
  const dump = spawnSync(mdbmaint, ["dump", file], { encoding: "utf8", maxBuffer: 1 << 30 });
  if (dump.error) throw dump.error;
  if (dump.status !== 0)
    throw new Error(`mdbmaint dump ${file} exited with ${dump.status}: ${dump.stderr.trim()}`);
  const parsed = parseDumpText(dump.stdout, `mdbmaint dump ${file}`);
  const tables = new Map([...parsed].map(([name, t]) => [name, { columnNames: t.columnNames, rows: t.rows }]));
  let tableNames = null;
  const list = spawnSync(mdbmaint, ["tables", file], { encoding: "utf8" });
  if (list.status === 0) tableNames = list.stdout.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  return { label: "mdbmaint", file, tables, tableNames };
}

// ---------------------------------------------------------------------------
// The comparison.
//
// `oracles` names the readers whose precision applies (their normalisation
// and their known gaps); the column types come from the first side that
// carries types for the table.

function typeOf(oracle, left, right, table, column) {
  for (const side of [left, right]) {
    if (side.label !== oracle && !(side.label.startsWith(oracle + ":"))) continue;
    const t = side.tables.get(table);
    if (t?.types?.has(column)) return t.types.get(column);
  }
  for (const side of [left, right]) {
    const t = side.tables.get(table);
    if (t?.types?.has(column)) return t.types.get(column);
  }
  return undefined;
}

function shortValue(v) {
  const text = JSON.stringify(v);
  return text.length > 80 ? text.slice(0, 77) + "..." : text;
}

function describeRow(columnNames, row) {
  return "{" + columnNames.map((c, i) => `${c}: ${shortValue(row[i])}`).join(", ") + "}";
}

// `ignore`: [{ table, column, reason }] that the caller knows may differ,
// e.g. MSysObjects.Id (the table definition's page) after a compaction.
export function compareSides(left, right, { oracles, ignore = [] }) {
  const problems = [];
  const notes = [];
  const file = left.file;
  const where = (table) => `${file}: table ${table}`;

  // Which tables: both lists when both sides have them, else the union.
  const names = new Set([...(left.tableNames ?? left.tables.keys()), ...(right.tableNames ?? right.tables.keys())]);
  for (const [a, b] of [[left, right], [right, left]]) {
    if (!a.tableNames) continue;
    for (const name of names) {
      const gap = oracles.map((o) => tableGap(o, file, name)).find(Boolean);
      if (!a.tableNames.includes(name) && !gap && (b.tableNames?.includes(name) || b.tables.get(name)?.rows.length))
        problems.push(`${where(name)}: listed by ${b.label} but not by ${a.label}`);
    }
  }

  for (const name of [...names].sort()) {
    const gap = oracles.map((o) => tableGap(o, file, name)).find(Boolean);
    if (gap) {
      notes.push(`${where(name)}: not compared (${gap.oracle}: ${gap.reason})`);
      continue;
    }
    const l = left.tables.get(name) ?? { columnNames: [], rows: [] };
    const r = right.tables.get(name) ?? { columnNames: [], rows: [] };
    for (const side of [left, right]) {
      const err = side.tables.get(name)?.error;
      if (err) problems.push(`${where(name)}: ${side.label} cannot read it: ${err}`);
    }
    if (l.error || r.error) continue;

    // A side without rows has no column names from a dump; take the other's.
    const lCols = l.rows.length || l.types ? l.columnNames : r.columnNames;
    const rCols = r.rows.length || r.types ? r.columnNames : l.columnNames;
    if (lCols.join("\u0000") !== rCols.join("\u0000"))
      problems.push(`${where(name)}: columns differ: ${left.label} [${lCols.join(", ")}], ` +
        `${right.label} [${rCols.join(", ")}]`);
    const common = lCols.filter((c) => rCols.includes(c));

    // Per column: how to bring a value to the oracles' precision, or leave
    // it out as a known gap.
    const normalisers = common.map((column) => {
      const ignored = ignore.find((i) => i.table === name && i.column === column);
      if (ignored) {
        notes.push(`${where(name)}: column ${column} not compared (${ignored.reason})`);
        return () => NOT_COMPARED;
      }
      const gap = oracles.map((o) => columnGap(o, file, name, column)).find(Boolean);
      if (gap) {
        notes.push(`${where(name)}: column ${column} not compared (${gap.oracle}: ${gap.reason})`);
        return () => NOT_COMPARED;
      }
      const steps = oracles.map((o) => [NORMALISE[o], typeOf(o, left, right, name, column)]);
      return (v) => {
        if (v === null || v === undefined) return null;
        for (const [fn, type] of steps) v = fn(type, v);
        return v;
      };
    });
    const project = (side, t) => {
      const index = common.map((c) => t.columnNames.indexOf(c));
      return t.rows.map((row) => index.map((i, k) => normalisers[k](row[i])));
    };
    const lRows = project(left, l);
    const rRows = project(right, r);

    const counts = new Map();
    for (const row of lRows) {
      const key = JSON.stringify(row);
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    const onlyRight = [];
    for (const row of rRows) {
      const key = JSON.stringify(row);
      const n = counts.get(key) ?? 0;
      if (n > 0) counts.set(key, n - 1);
      else onlyRight.push(row);
    }
    const onlyLeft = [];
    for (const [key, n] of counts) for (let i = 0; i < n; ++i) onlyLeft.push(JSON.parse(key));
    if (onlyLeft.length === 0 && onlyRight.length === 0) continue;

    const lines = [`${where(name)}: ${lRows.length} rows in ${left.label}, ${rRows.length} in ${right.label}; ` +
      `${onlyLeft.length} only in ${left.label}, ${onlyRight.length} only in ${right.label}`];
    // Pair the unmatched rows in order and name the columns that differ:
    // usually one decoding fault shows in one column of many rows.
    const pairs = Math.min(onlyLeft.length, onlyRight.length, SHOWN_ROWS);
    for (let i = 0; i < pairs; ++i) {
      const diffs = common
        .map((c, k) => [c, onlyLeft[i][k], onlyRight[i][k]])
        .filter(([, a, b]) => JSON.stringify(a) !== JSON.stringify(b))
        .map(([c, a, b]) => `${c}: ${left.label} ${shortValue(a)} vs ${right.label} ${shortValue(b)}`);
      lines.push(`    row differs in ${diffs.join("; ")}`);
    }
    for (const row of onlyLeft.slice(pairs, SHOWN_ROWS))
      lines.push(`    only in ${left.label}: ${describeRow(common, row)}`);
    for (const row of onlyRight.slice(pairs, SHOWN_ROWS))
      lines.push(`    only in ${right.label}: ${describeRow(common, row)}`);
    problems.push(lines.join("\n"));
  }
  return { ok: problems.length === 0, problems, notes };
}

// ---------------------------------------------------------------------------
// The comparisons the test drivers need.

export function compareDumpWithOracle({ mdbmaint, file, oracle }) {
  let ours;
  try {
    ours = mdbmaintSide(mdbmaint, file);
  } catch (e) {
    return { ok: false, problems: [e.message], notes: [] };
  }
  return compareSides(ours, oracleSide(oracle, file), { oracles: [oracle] });
}

// `ignore` as for compareSides.
export function compareDatabasesWithOracle({ source, copy, oracle, ignore = [] }) {
  const a = oracleSide(oracle, source);
  const b = oracleSide(oracle, copy);
  // Report against the source's name; the copy's path is in the labels.
  b.file = source;
  a.label = `${oracle}:source`;
  b.label = `${oracle}:copy`;
  return compareSides(a, b, { oracles: [oracle], ignore });
}

export function compareOracles(file) {
  return compareSides(oracleSide("mdbtools", file), oracleSide("mdb-reader", file), { oracles: ORACLES });
}

export function formatResult(title, result) {
  const lines = [`${result.ok ? "same rows" : "DIFFERENT"}: ${title}`];
  for (const p of result.problems) lines.push(`  ${p}`);
  for (const n of result.notes) lines.push(`  note: ${n}`);
  return lines.join("\n");
}

function main(argv) {
  const [command, ...rest] = argv;
  let oracle = "both";
  let mdbmaint;
  const files = [];
  const ignore = [];
  for (let i = 0; i < rest.length; ++i) {
    if (rest[i] === "--oracle") oracle = rest[++i];
    else if (rest[i] === "--ignore") {
      const spec = rest[++i] ?? "";
      const dot = spec.indexOf(".");
      ignore.push({ table: spec.slice(0, dot), column: spec.slice(dot + 1), reason: "--ignore on the command line" });
    }
    else if (rest[i] === "--mdbmaint") mdbmaint = rest[++i];
    else files.push(rest[i]);
  }
  const oracles = oracle === "both" ? ORACLES : [oracle];
  if (!oracles.every((o) => ORACLES.includes(o))) {
    process.stderr.write(`unknown oracle ${oracle}\n`);
    return 2;
  }
  const results = [];
  if (command === "dump" && mdbmaint && files.length) {
    for (const file of files)
      for (const o of oracles) results.push([`mdbmaint dump ${file} vs ${o}`, compareDumpWithOracle({ mdbmaint, file, oracle: o })]);
  } else if (command === "pair" && files.length === 2) {
    for (const o of oracles)
      results.push([`${files[0]} vs ${files[1]} through ${o}`,
        compareDatabasesWithOracle({ source: files[0], copy: files[1], oracle: o, ignore })]);
  } else if (command === "oracles" && files.length) {
    for (const file of files) results.push([`${file}: mdbtools vs mdb-reader`, compareOracles(file)]);
  } else {
    process.stderr.write(
      "usage: compare.mjs dump --mdbmaint PATH [--oracle mdbtools|mdb-reader|both] FILE...\n" +
      "       compare.mjs pair [--oracle mdbtools|mdb-reader|both] [--ignore TABLE.COLUMN]... SOURCE COPY\n" +
      "       compare.mjs oracles FILE...\n");
    return 2;
  }
  for (const [title, result] of results) process.stdout.write(formatResult(title, result) + "\n");
  return results.every(([, r]) => r.ok) ? 0 : 1;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
