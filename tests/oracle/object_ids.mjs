// The columns of system tables that name catalog objects by their
// MSysObjects Id (as the fixtures show: each value is the Id of an object of
// the same database, or of none left). A compaction gives a table whose
// definition page moves a new id, and these columns follow; a comparison of
// a source with its copy compares them as the names of the objects they
// name.

export const OBJECT_ID_COLUMNS = [
  { table: "MSysObjects", column: "Id" },
  { table: "MSysObjects", column: "ParentId" },
  { table: "MSysACEs", column: "ObjectId" },
  { table: "MSysQueries", column: "ObjectId" },
  { table: "MSysNavPaneObjectIDs", column: "Id" },
  { table: "MSysNavPaneGroupToObjects", column: "ObjectID" },
  { table: "MSysNavPaneGroups", column: "ObjectID" },
  { table: "MSysComplexColumns", column: "ConceptualTableID" },
  { table: "MSysComplexColumns", column: "FlatTableID" },
  { table: "MSysComplexColumns", column: "ComplexTypeObjectID" },
];

// For compareSides' `ignore`: the ids themselves may differ.
export const IDS_MOVE = OBJECT_ID_COLUMNS.map((c) => ({
  ...c,
  reason: "an object id, which moves with its table's definition page; compared as the object it names",
}));

// Per table holding ids, its rows (sorted, as JSON) with every id replaced
// by the name and type of the object it names, or "names nothing".
export function rowsByObject(side) {
  const objects = side.tables.get("MSysObjects");
  if (!objects) return {};
  const col = (t, name) => t.columnNames.indexOf(name);
  const names = new Map(objects.rows.map((r) => [String(r[col(objects, "Id")]),
                                                `${r[col(objects, "Name")]}/${r[col(objects, "Type")]}`]));
  const out = {};
  for (const table of new Set(OBJECT_ID_COLUMNS.map((c) => c.table))) {
    const t = side.tables.get(table);
    if (!t || t.error) continue;
    const at = OBJECT_ID_COLUMNS.filter((c) => c.table === table).map((c) => col(t, c.column));
    out[table] = t.rows
      .map((r) => JSON.stringify(r.map((v, i) =>
        (at.includes(i) && v !== null && v !== undefined ? names.get(String(v)) ?? "names nothing" : v))))
      .sort();
  }
  return out;
}
