#!/usr/bin/env node
// Exports a Jet database with the npm package mdb-reader into the dump form
// of dump_format.mjs.
//
//   node mdb_reader_export.mjs [--password PW] FILE [TABLE...]
//
// writes JSON Lines to stdout; a table mdb-reader cannot read is reported on
// stderr and makes the exit status 1.

import fs from "node:fs";
import { fileURLToPath } from "node:url";

import { ColumnType, base64Value, isoLocalFromUtcFields, shortestSingle, writeTables } from "./dump_format.mjs";

// Loaded this way to say what to do when the pinned package is missing.
const MDBReader = await import("mdb-reader").then(
  (module) => module.default,
  (e) => {
    throw new Error(`the npm package mdb-reader is not installed in tests/oracle ` +
      `(scripts/setup.sh runs npm ci there): ${e.message}`);
  });

// mdb-reader's type names -> ours.
const TYPE_OF = {
  boolean: ColumnType.Boolean,
  byte: ColumnType.Byte,
  integer: ColumnType.Integer,
  long: ColumnType.Long,
  currency: ColumnType.Currency,
  float: ColumnType.Single,
  double: ColumnType.Double,
  datetime: ColumnType.DateTime,
  binary: ColumnType.Binary,
  text: ColumnType.Text,
  ole: ColumnType.Ole,
  memo: ColumnType.Memo,
  repid: ColumnType.Guid,
  numeric: ColumnType.Decimal,
  bigint: ColumnType.BigInt,
  datetimextended: ColumnType.DateTimeExtended,
};

const DAY_MS = 86400000;
const JET_EPOCH_MS = Date.UTC(1899, 11, 30);

// mdb-reader builds the Date from the stored day count d as if it were UTC
// (epoch + d days, rounded to milliseconds), so the UTC fields are the local
// time. Jet counts days before its epoch differently: the integer part is
// the day (counted back) and the fraction is still the time of day going
// forward, so -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00. This undoes
// mdb-reader's straight reading for such dates.
function jetCalendarDate(date) {
  const offset = date.getTime() - JET_EPOCH_MS;
  if (offset >= 0 || offset % DAY_MS === 0) return date;
  const day = Math.ceil(offset / DAY_MS); // toward zero
  const timeOfDay = day * DAY_MS - offset;
  return new Date(JET_EPOCH_MS + day * DAY_MS + timeOfDay);
}

// One cell from mdb-reader's JS value to the dump form.
function toDumpValue(type, v) {
  if (v === null || v === undefined) return null;
  switch (type) {
    case ColumnType.Single:
      return shortestSingle(v);
    case ColumnType.DateTime:
      return isoLocalFromUtcFields(jetCalendarDate(v));
    case ColumnType.Binary:
    case ColumnType.Ole:
      return base64Value(v);
    case ColumnType.BigInt:
      // A JS BigInt; the dump writes a JSON integer, which JSON.parse reads
      // as a Number (exact up to 2^53).
      return Number(v);
    case ColumnType.DateTimeExtended: {
      // "YYYY.MM.DD HH:MM:SS.nnnnnnnnn" -> the dump's "YYYY-MM-DDTHH:MM:SS[.fffffff]".
      const m = /^(\d{4})\.(\d\d)\.(\d\d) (\d\d:\d\d:\d\d)\.(\d{9})$/.exec(v);
      if (!m) return v;
      const fraction = m[5].replace(/0+$/, "");
      return `${m[1]}-${m[2]}-${m[3]}T${m[4]}${fraction ? "." + fraction : ""}`;
    }
    case ColumnType.Guid:
      // mdb-reader: lower case without braces.
      return `{${String(v).toUpperCase()}}`;
    default:
      // boolean, integers, double, text, memo as they are; currency and
      // decimal already come as exact decimal strings.
      return v;
  }
}

export function openWithMdbReader(file, { password } = {}) {
  return new MDBReader(fs.readFileSync(file), password === undefined ? {} : { password });
}

// Every table of the database (system tables included, linked tables left
// out: their rows live in another file), or the named ones. A table that
// mdb-reader cannot read comes back with `error` set and no rows.
export function exportWithMdbReader(file, { tables: only, password } = {}) {
  const reader = openWithMdbReader(file, { password });
  const names = only?.length ? only : reader.getTableNames({ normalTables: true, systemTables: true });
  const result = [];
  for (const name of names) {
    try {
      const table = reader.getTable(name);
      const columns = table.getColumns().map((c) => ({ name: c.name, type: TYPE_OF[c.type] ?? `unknown:${c.type}` }));
      const rows = table.getData().map((r) => columns.map((c) => toDumpValue(c.type, r[c.name])));
      result.push({ name, columns, rows });
    } catch (e) {
      result.push({ name, columns: [], rows: [], error: e.message });
    }
  }
  return result;
}

function main(argv) {
  let password;
  const args = [];
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--password") password = argv[++i];
    else args.push(argv[i]);
  }
  if (args.length < 1) {
    process.stderr.write("usage: mdb_reader_export.mjs [--password PW] FILE [TABLE...]\n");
    return 2;
  }
  const tables = exportWithMdbReader(args[0], { tables: args.slice(1), password });
  writeTables(tables);
  let status = 0;
  for (const t of tables) {
    if (t.error) {
      process.stderr.write(`${args[0]}: table ${t.name}: mdb-reader cannot read it: ${t.error}\n`);
      status = 1;
    }
  }
  return status;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
