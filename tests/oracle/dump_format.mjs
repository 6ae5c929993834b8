// The row format shared by `mdbmaint dump` and the oracle exporters here:
// JSON Lines, one object per row, {"table": NAME, "values": {COLUMN: VALUE}},
// columns in table order.
//
// Values in that form:
//   null, true/false, Byte/Integer/Long as JSON integers, Single/Double as
//   JSON numbers (shortest form that reads back to the same value), Currency
//   as a decimal string with four decimals, Decimal as an exact decimal
//   string, Date/Time as local ISO 8601 without zone (fraction of a second
//   only when there is one), Text/Memo as strings, Binary/OLE as
//   {"base64": "..."}, GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
//   ACE: BigInt as a JSON integer, extended date/time as Date/Time with up
//   to 7 decimals of a second, a calculated column in its result's form, a
//   complex column as the list of its flat table's rows (objects).
//
// An exported table in memory, as every exporter here returns it:
//   { name, columns: [{ name, type }], rows: [[value, ...]], note? }
// `type` uses one vocabulary for every reader (see ColumnType below); the
// row arrays follow `columns`.

import fs from "node:fs";

export const ColumnType = Object.freeze({
  Boolean: "boolean",
  Byte: "byte",
  Integer: "integer",
  Long: "long",
  Currency: "currency",
  Single: "single",
  Double: "double",
  DateTime: "datetime",
  Binary: "binary",
  Text: "text",
  Ole: "ole",
  Memo: "memo",
  Guid: "guid",
  Decimal: "decimal",
  BigInt: "bigint",
  DateTimeExtended: "datetimeextended",
  // Anything else is "unknown:<type code or reader's name>".
});

// Shortest decimal form that reads back to the same single-precision value,
// as a JS number (1.1 rather than 1.100000023841858).
export function shortestSingle(x) {
  if (!Number.isFinite(x)) return x;
  for (let p = 1; p <= 9; ++p) {
    const candidate = Number(x.toPrecision(p));
    if (Math.fround(candidate) === x) return candidate;
  }
  return x;
}

// "1996-07-04T00:00:00" or "1996-07-04T00:00:00.250" from a Date whose UTC
// fields hold the local time (the way JS readers present Jet dates).
export function isoLocalFromUtcFields(date) {
  const iso = date.toISOString(); // YYYY-MM-DDTHH:MM:SS.mmmZ
  let text = iso.slice(0, -1);
  if (text.endsWith(".000")) text = text.slice(0, -4);
  return text;
}

export function base64Value(bytes) {
  return { base64: Buffer.from(bytes).toString("base64") };
}

export function rowLine(tableName, columns, row) {
  const values = {};
  columns.forEach((c, i) => {
    values[c.name] = row[i];
  });
  return JSON.stringify({ table: tableName, values });
}

export function writeTables(tables, out = process.stdout) {
  // A reader that stops early (| head) is no error of ours.
  out.on?.("error", (e) => {
    if (e.code === "EPIPE") process.exit(0);
    throw e;
  });
  for (const t of tables) {
    for (const row of t.rows) out.write(rowLine(t.name, t.columns, row) + "\n");
  }
}

// Groups dump lines into Map(table name -> { columnNames, rows }), where a
// row is the array of values in the order the line lists its columns.
// Throws on a line that is not of the dump form, naming the line number.
export function parseDumpText(text, source = "dump") {
  const tables = new Map();
  const lines = text.split("\n");
  lines.forEach((line, index) => {
    if (line.trim() === "") return;
    let obj;
    try {
      obj = JSON.parse(line);
    } catch (e) {
      throw new Error(`${source}: line ${index + 1} is not JSON: ${e.message}`);
    }
    if (typeof obj?.table !== "string" || typeof obj.values !== "object" || obj.values === null)
      throw new Error(`${source}: line ${index + 1} lacks "table" or "values"`);
    const names = Object.keys(obj.values);
    let t = tables.get(obj.table);
    if (!t) {
      t = { columnNames: names, rows: [] };
      tables.set(obj.table, t);
    } else if (names.join("\u0000") !== t.columnNames.join("\u0000")) {
      throw new Error(`${source}: line ${index + 1}: table ${obj.table} lists columns ` +
        `[${names}] where an earlier row listed [${t.columnNames}]`);
    }
    t.rows.push(names.map((n) => obj.values[n]));
  });
  return tables;
}

export function readDumpFile(path) {
  return parseDumpText(fs.readFileSync(path, "utf8"), path);
}
