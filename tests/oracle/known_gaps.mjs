// Tables and columns an oracle cannot decode, with the reason. A comparison
// leaves exactly these out and says so in its report; anything an oracle
// fails on that is not listed here is a failure of the comparison.
//
// Fields: oracle ("mdbtools" or "mdb-reader"), file (RegExp on the path),
// table (a name, or a RegExp on it), column ("*": the whole table), reason.

export const KNOWN_GAPS = [
  {
    oracle: "mdb-reader",
    file: /./,
    table: "MSysAccessObjects",
    column: "*",
    reason:
      "Jet 4's MSysAccessObjects has a column (Data) of type code 0x11, which mdb-reader 3.2 " +
      "refuses (\"Unsupported column type\"), so it reads no part of that table",
  },
  {
    oracle: "mdbtools",
    file: /./,
    table: "MSysAccessObjects",
    column: "Data",
    reason:
      "type code 0x11 is unknown to mdbtools 1.0: mdb-export prints the column empty " +
      "(\"unsupported data type 17\")",
  },
];

// A table of an ACE fixture under its name, or under the name a repair
// gives a table whose catalog row it lost (Recovered_<page>).
function orRecovered(name) {
  return new RegExp(`^(${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}|Recovered_\\d+)$`);
}

// ACE files. Neither oracle shows a complex column as the list of its flat
// table's rows (mdbtools prints the id, mdb-reader decodes attachments
// only, and no table with a multi-value or version history column); the
// flat tables themselves are compared like any other table. Neither unwraps
// a calculated column's value.
const CALCULATED = {
  "calcFieldTestV2010.accdb": {
    Table1: ["LastFirst", "LastFirstLen", "MonthlySalary", "IsRich", "AllNames", "WeeklySalary", "SalaryTest",
             "BoolTest", "DecimalTest", "FloatTest", "BigNumTest"],
  },
  "extDateTestV2019.accdb": { Table1: ["DateNormalCalc"] },
};
const COMPLEX_TABLES = /(^|[\\/])complexDataTestV20(07|10)\.accdb$/;
for (const oracle of ["mdbtools", "mdb-reader"]) {
  KNOWN_GAPS.push({
    oracle,
    file: /\.accdb$/,
    table: orRecovered("MSysResources"),
    column: "Data",
    reason: "a complex column (attachments): the dump lists its flat table's rows, which are compared as that table",
  });
  for (const [name, tables] of Object.entries(CALCULATED))
    for (const [table, columns] of Object.entries(tables))
      for (const column of columns)
        KNOWN_GAPS.push({
          oracle,
          file: new RegExp(`(^|[\\\\/])${name.replace(/\./g, "\\.")}$`),
          table: orRecovered(table),
          column,
          reason: `a calculated column: ${oracle} reads the wrapper Access stores around the value as the value`,
        });
}
KNOWN_GAPS.push(
  {
    oracle: "mdb-reader",
    file: COMPLEX_TABLES,
    table: orRecovered("Table1"),
    column: "*",
    reason: "complex columns other than attachments (multi-value, version history): mdb-reader fails on the table " +
      "(\"Failed to read complex column\"); its flat tables are compared",
  },
  {
    oracle: "mdbtools",
    file: COMPLEX_TABLES,
    table: orRecovered("Table1"),
    column: "*",
    reason: "mdb-sql cuts the column name VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880 to 50 characters, so " +
      "its column list and mdb-export's header disagree; the flat tables of its complex columns are compared",
  },
  {
    oracle: "mdbtools",
    file: COMPLEX_TABLES,
    table: orRecovered("f_0BFE159C44334BFB968A820EA89C2D7E_VersionHistory_F5F8918F-0A3F-"),
    column: "*",
    reason: "mdb-sql cuts two of its column names (of 52 and 72 characters) to 50, so its column list and " +
      "mdb-export's header disagree",
  },
  {
    oracle: "mdbtools",
    file: /(^|[\\/])extDateTestV2019\.accdb$/,
    table: orRecovered("Table1"),
    column: "DateExt",
    reason: "type 0x14 (extended date/time) is unknown to mdbtools 1.0: mdb-export prints it empty",
  },
  {
    oracle: "mdbtools",
    file: /(^|[\\/])testEmoticonsV2010\.accdb$/,
    table: orRecovered("data"),
    column: "data",
    reason: "mdbtools 1.0 converts text through UCS-2 and prints each character outside the BMP as \"??\"",
  },
);

// Column types neither oracle knows (Access writes 70, 71 and 72 in
// unsupportedFieldsTestV2007.accdb): the dump writes their stored bytes,
// which the engine's own tests hold against the bytes in the file; the
// tables' other columns are compared.
const UNKNOWN_TYPES = /(^|[\\/])unsupportedFieldsTestV2007\.accdb$/;
const UNKNOWN_FLAT_TABLE = "f_3A10F39A50E2459E86B84E69EA5F753E_UnknownComplex";
for (const [table, column, type] of [["Test", "UnknownVar", 70], ["Test", "UnknownFix", 71], [UNKNOWN_FLAT_TABLE, "Value", 72]])
  KNOWN_GAPS.push({
    oracle: "mdbtools",
    file: UNKNOWN_TYPES,
    table,
    column,
    reason: `type ${type} is unknown to mdbtools 1.0: mdb-export prints it empty ("unsupported data type ${type}")`,
  });
KNOWN_GAPS.push({
  oracle: "mdbtools",
  file: UNKNOWN_TYPES,
  table: "Test",
  column: "UnknownComplex",
  reason: "a complex column: mdbtools prints its id; its flat table is compared as that table",
});
for (const table of ["Test", "MSysComplexType_Text", UNKNOWN_FLAT_TABLE])
  KNOWN_GAPS.push({
    oracle: "mdb-reader",
    file: UNKNOWN_TYPES,
    table,
    column: "*",
    reason: "a column of type 70, 71 or 72, which mdb-reader 3.2 refuses (\"Unsupported column type\"), so it reads " +
      "no part of the table",
  });

export function gapsFor(oracle, file, table) {
  return KNOWN_GAPS.filter((g) => g.oracle === oracle && g.file.test(file) &&
    (g.table instanceof RegExp ? g.table.test(table) : g.table === table));
}

export function tableGap(oracle, file, table) {
  return gapsFor(oracle, file, table).find((g) => g.column === "*");
}

export function columnGap(oracle, file, table, column) {
  return gapsFor(oracle, file, table).find((g) => g.column === column || g.column === "*");
}
