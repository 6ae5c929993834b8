// Tests of the comparison itself: that each normalisation forgives exactly
// the oracle's documented loss of precision and no more, that rows are
// compared as multisets, and that the CSV of mdb-export is read right.
//
//   node harness_test.mjs --fixtures DIR

import assert from "node:assert/strict";
import path from "node:path";
import test from "node:test";

import { compareSides } from "./compare.mjs";
import { ColumnType } from "./dump_format.mjs";
import { parseOptions } from "./fixture_files.mjs";
import { exportWithMdbReader } from "./mdb_reader_export.mjs";
import { parseCsv } from "./mdbtools_export.mjs";

const { fixtures } = parseOptions(process.argv.slice(2), ["fixtures"]);

// A side holding one table T whose rows are given as arrays.
function side(label, columns, rows, types) {
  return {
    label,
    file: "x.mdb",
    tableNames: ["T"],
    tables: new Map([["T", { columnNames: columns, rows, types: types && new Map(columns.map((c, i) => [c, types[i]])) }]]),
  };
}

function sameCell(oracle, type, ours, theirs) {
  return compareSides(side("mdbmaint", ["c"], [[ours]]), side(oracle, ["c"], [[theirs]], [type]), { oracles: [oracle] }).ok;
}

const b64 = (hex) => ({ base64: Buffer.from(hex, "hex").toString("base64") });

test("each oracle's normalisation forgives its own loss of precision and nothing else", () => {
  // [oracle, type, our value, the oracle's value, equal?]
  const cases = [
    ["mdbtools", ColumnType.Single, 0.1, 0.1, true],
    ["mdbtools", ColumnType.Single, 0.1, 0.2, false],
    ["mdbtools", ColumnType.Double, 1.0000000000000002, 1, true], // %.16g
    ["mdbtools", ColumnType.Double, 1.000000000000001, 1, false],
    ["mdbtools", ColumnType.DateTime, "2000-01-01T10:00:00.4", "2000-01-01T10:00:00", true],
    ["mdbtools", ColumnType.DateTime, "2000-01-01T10:00:00.6", "2000-01-01T10:00:01", true],
    ["mdbtools", ColumnType.DateTime, "2000-01-01T10:00:01", "2000-01-01T10:00:00", false],
    ["mdbtools", ColumnType.DateTime, "1899-12-29T06:00:00", "1900-01-00T00:00:00", true],
    ["mdbtools", ColumnType.DateTime, "1899-12-30T06:00:00", "1900-01-00T00:00:00", false],
    ["mdbtools", ColumnType.Binary, b64("ad00ff"), b64("ad"), true],
    ["mdbtools", ColumnType.Binary, b64("00ff"), null, true],
    ["mdbtools", ColumnType.Binary, b64("adff"), b64("ad"), false],
    ["mdbtools", ColumnType.Ole, b64("ad00ff"), b64("ad"), false], // OLE comes whole
    ["mdbtools", ColumnType.Text, "Table1\u0000", "Table1", true],
    ["mdbtools", ColumnType.Text, "a\u0081b", "a?b", true],
    ["mdbtools", ColumnType.Text, "ab", "Ab", false],
    ["mdbtools", ColumnType.Currency, "1.5000", "1.5000", true],
    ["mdbtools", ColumnType.Currency, "1.5", "1.5000", false], // the dump writes four decimals
    ["mdb-reader", ColumnType.Single, 1.1, 1.100000023841858, true],
    ["mdb-reader", ColumnType.Single, 1.1, 1.1000001, false],
    ["mdb-reader", ColumnType.Double, 1.0000000000000002, 1, false],
    ["mdb-reader", ColumnType.DateTime, "2000-01-01T10:00:00.0004", "2000-01-01T10:00:00", true],
    ["mdb-reader", ColumnType.DateTime, "2000-01-01T10:00:00.001", "2000-01-01T10:00:00", false],
    ["mdb-reader", ColumnType.Decimal, "1.5", "1.50", true],
    ["mdb-reader", ColumnType.Decimal, "0", "-0.00", true],
    ["mdb-reader", ColumnType.Decimal, "1.5", "15", false],
    ["mdb-reader", ColumnType.Text, "Table1\u0000", "Table1", false],
    ["mdb-reader", ColumnType.Binary, b64("ad00ff"), b64("ad"), false],
    ["mdb-reader", ColumnType.Long, 0, null, false],
    ["mdb-reader", ColumnType.Text, "", null, false],
  ];
  for (const [oracle, type, ours, theirs, equal] of cases)
    assert.equal(sameCell(oracle, type, ours, theirs), equal,
      `${oracle} ${type}: ${JSON.stringify(ours)} vs ${JSON.stringify(theirs)}`);
});

test("rows are compared as multisets, tables and columns by name and order", () => {
  const types = [ColumnType.Long, ColumnType.Text];
  const oracle = side("mdbtools", ["id", "name"], [[1, "a"], [1, "a"], [2, "b"]], types);
  const check = (ours, ok) =>
    assert.equal(compareSides(ours, oracle, { oracles: ["mdbtools"] }).ok, ok, JSON.stringify([...ours.tables]));
  check(side("mdbmaint", ["id", "name"], [[2, "b"], [1, "a"], [1, "a"]]), true); // any order
  check(side("mdbmaint", ["id", "name"], [[1, "a"], [2, "b"]]), false); // a duplicate lost
  check(side("mdbmaint", ["id", "name"], [[1, "a"], [2, "b"], [2, "b"]]), false); // same set, other counts
  check(side("mdbmaint", ["name", "id"], [["a", 1], ["a", 1], ["b", 2]]), false); // column order
  // A column the caller expects to change (e.g. MSysObjects.Id after a
  // compaction) is left out on request, and only that one.
  const renamed = side("mdbmaint", ["id", "name"], [[1, "x"], [1, "x"], [2, "y"]]);
  const ignoreName = { oracles: ["mdbtools"], ignore: [{ table: "T", column: "name", reason: "test" }] };
  assert.ok(compareSides(renamed, oracle, ignoreName).ok);
  const ignoreId = { oracles: ["mdbtools"], ignore: [{ table: "T", column: "id", reason: "test" }] };
  assert.ok(!compareSides(renamed, oracle, ignoreId).ok);
  const noTable = side("mdbmaint", ["id", "name"], []);
  noTable.tables = new Map();
  noTable.tableNames = [];
  check(noTable, false);
});

test("mdb-export's CSV: quoted empty text is not null, quotes and line breaks survive", () => {
  const rows = parseCsv('a,b,c\n"",,"x ""y""\nz"\n1,"",\n');
  assert.deepEqual(rows, [
    [{ text: "a", quoted: false }, { text: "b", quoted: false }, { text: "c", quoted: false }],
    [{ text: "", quoted: true }, { text: "", quoted: false }, { text: 'x "y"\nz', quoted: true }],
    [{ text: "1", quoted: false }, { text: "", quoted: true }, { text: "", quoted: false }],
  ]);
});

test("mdb-reader's dates before 1899-12-30 are turned into Jet's calendar", () => {
  // testIndexCodesV1997.mdb, Table6: row19 stores -1.1 days, which Jet
  // reads as the day before its epoch at 02:24 (mdb-reader alone: 21:36 of
  // the day before that); row18 stores +1.1.
  const [table] = exportWithMdbReader(path.join(fixtures, "V1997/testIndexCodesV1997.mdb"), { tables: ["Table6"] });
  const byName = new Map(table.rows.map((r) => [r[0], r[1]]));
  assert.equal(byName.get("row19"), "1899-12-29T02:24:00");
  assert.equal(byName.get("row18"), "1899-12-31T02:24:00");
});
