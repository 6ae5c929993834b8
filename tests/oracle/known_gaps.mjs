// Tables and columns an oracle cannot decode, with the reason. A comparison
// leaves exactly these out and says so in its report; anything an oracle
// fails on that is not listed here is a failure of the comparison.
//
// Fields: oracle ("mdbtools" or "mdb-reader"), file (RegExp on the path),
// table, column ("*": the whole table), reason.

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

export function gapsFor(oracle, file, table) {
  return KNOWN_GAPS.filter((g) => g.oracle === oracle && g.file.test(file) && g.table === table);
}

export function tableGap(oracle, file, table) {
  return gapsFor(oracle, file, table).find((g) => g.column === "*");
}

export function columnGap(oracle, file, table, column) {
  return gapsFor(oracle, file, table).find((g) => g.column === column || g.column === "*");
}
