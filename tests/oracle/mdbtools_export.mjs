#!/usr/bin/env node
// Exports a Jet database with the mdbtools command-line programs into the
// dump form of dump_format.mjs:
//   mdb-tables -S     the table names, system tables included
//   mdb-sql           "describe table" for each table's column types
//   mdb-export        the rows, as CSV
//
//   node mdbtools_export.mjs FILE [TABLE...]
//
// writes JSON Lines to stdout.
//
// How mdb-export's CSV is read (mdbtools 1.0):
//   - Text-like fields (Text, Memo, Date/Time, Binary, OLE, GUID) are quoted
//     with '"', an inner '"' doubled; numbers and booleans are bare. A bare
//     empty field is null; a quoted empty one is an empty string.
//   - Booleans are 1/0.
//   - Dates come in the strftime format we pass (-D and -T), whole seconds
//     only: mdbtools drops the fraction.
//   - Single is printed with 8 significant digits, Double with 16 (%g), so
//     neither is always the exact stored value; compare.mjs rounds our side
//     the same way before comparing.
//   - Currency with four decimals, Decimal as an exact decimal string.
//   - With -b hex, Binary and OLE come as upper-case hex. A GUID comes in
//     that mode as the hex of its text "{XXXXXXXX-XXXX-XXXX-XXXXXXXXXXXXXXXX}"
//     (mdbtools leaves out the dash before the last group).
//   - A column of a type mdbtools does not know (e.g. type 0x11 of Jet 4's
//     MSysAccessObjects.Data) is printed empty, with a warning on stderr.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { fileURLToPath } from "node:url";

import { ColumnType, base64Value, shortestSingle, writeTables } from "./dump_format.mjs";

const BIG = 1 << 30;
const DATE_FORMAT = "%Y-%m-%dT%H:%M:%S";

// mdb-sql's type names -> ours.
const TYPE_OF = {
  "Boolean": ColumnType.Boolean,
  "Byte": ColumnType.Byte,
  "Integer": ColumnType.Integer,
  "Long Integer": ColumnType.Long,
  "Currency": ColumnType.Currency,
  "Single": ColumnType.Single,
  "Double": ColumnType.Double,
  "DateTime": ColumnType.DateTime,
  "Binary": ColumnType.Binary,
  "Text": ColumnType.Text,
  "OLE": ColumnType.Ole,
  "Memo/Hyperlink": ColumnType.Memo,
  "Replication ID": ColumnType.Guid,
  "Numeric": ColumnType.Decimal,
};

function run(program, args, input) {
  return execFileSync(program, args, {
    input,
    encoding: "utf8",
    maxBuffer: BIG,
    stdio: ["pipe", "pipe", "pipe"],
  });
}

export function mdbtoolsTableNames(file) {
  // -1: one name per line; names cannot hold a line break.
  return run("mdb-tables", ["-S", "-1", file]).split("\n").filter((n) => n !== "");
}

// [{name, type}] in table order, from mdb-sql's "describe table".
export function mdbtoolsColumns(file, table) {
  const out = run("mdb-sql", ["-P", "-F", "-H", "-d", "\t", file], `describe table [${table}]\ngo\n`);
  return out
    .split("\n")
    .filter((line) => line.includes("\t"))
    .map((line) => {
      const [name, typeName] = line.split("\t");
      return { name, type: TYPE_OF[typeName] ?? `unknown:${typeName}` };
    });
}

// RFC 4180 style records; each field is {text, quoted}.
export function parseCsv(text) {
  const records = [];
  let record = [];
  let i = 0;
  const n = text.length;
  while (i < n) {
    let field;
    if (text[i] === '"') {
      let value = "";
      ++i;
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) throw new Error("unterminated quoted CSV field");
        value += text.slice(i, q);
        if (text[q + 1] === '"') {
          value += '"';
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      field = { text: value, quoted: true };
    } else {
      let end = i;
      while (end < n && text[end] !== "," && text[end] !== "\n") ++end;
      field = { text: text.slice(i, end), quoted: false };
      i = end;
    }
    record.push(field);
    if (i >= n || text[i] === "\n") {
      records.push(record);
      record = [];
      ++i;
    } else if (text[i] === ",") {
      ++i;
      if (i === n) record.push({ text: "", quoted: false });
    } else {
      throw new Error(`unexpected character after a quoted CSV field at offset ${i}`);
    }
  }
  if (record.length) records.push(record);
  return records;
}

function hexToBuffer(hex) {
  return Buffer.from(hex, "hex");
}

// mdbtools' GUID text lacks the dash between the fourth and fifth groups.
function guidFromMdbtools(text) {
  const m = /^\{([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-?([0-9A-Fa-f]{12})\}$/.exec(text);
  if (!m) return `unparsed GUID: ${text}`;
  return `{${m[1]}-${m[2]}-${m[3]}-${m[4]}-${m[5]}}`.toUpperCase();
}

function toDumpValue(type, field) {
  if (!field.quoted && field.text === "") return null;
  const t = field.text;
  switch (type) {
    case ColumnType.Boolean:
      return t === "1";
    case ColumnType.Byte:
    case ColumnType.Integer:
    case ColumnType.Long:
      return Number(t);
    case ColumnType.Single:
      return shortestSingle(Math.fround(Number(t)));
    case ColumnType.Double:
      return Number(t);
    case ColumnType.Binary:
    case ColumnType.Ole:
      return base64Value(hexToBuffer(t));
    case ColumnType.Guid:
      return guidFromMdbtools(hexToBuffer(t).toString("latin1"));
    default:
      // Text, Memo, Currency, Decimal, Date/Time (already ISO by -D/-T).
      return t;
  }
}

export function exportTableWithMdbtools(file, name) {
  const columns = mdbtoolsColumns(file, name);
  const csv = run("mdb-export", ["-b", "hex", "-D", DATE_FORMAT, "-T", DATE_FORMAT, file, name]);
  const records = parseCsv(csv);
  const header = records.shift()?.map((f) => f.text) ?? [];
  if (header.join("\u0000") !== columns.map((c) => c.name).join("\u0000"))
    throw new Error(`mdb-export's header [${header}] differs from mdb-sql's columns [${columns.map((c) => c.name)}]`);
  const rows = records.map((rec, i) => {
    if (rec.length !== columns.length)
      throw new Error(`CSV record ${i + 1} has ${rec.length} fields for ${columns.length} columns`);
    return rec.map((f, j) => toDumpValue(columns[j].type, f));
  });
  return { name, columns, rows };
}

// Every table (system tables included), or the named ones. A table that the
// tools fail on comes back with `error` set and no rows.
export function exportWithMdbtools(file, { tables: only } = {}) {
  const names = only?.length ? only : mdbtoolsTableNames(file);
  return names.map((name) => {
    try {
      return exportTableWithMdbtools(file, name);
    } catch (e) {
      return { name, columns: [], rows: [], error: e.message };
    }
  });
}

function main(args) {
  if (args.length < 1) {
    process.stderr.write("usage: mdbtools_export.mjs FILE [TABLE...]\n");
    return 2;
  }
  const tables = exportWithMdbtools(args[0], { tables: args.slice(1) });
  writeTables(tables);
  let status = 0;
  for (const t of tables) {
    if (t.error) {
      process.stderr.write(`${args[0]}: table ${t.name}: mdbtools cannot read it: ${t.error}\n`);
      status = 1;
    }
  }
  return status;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
