// The definition Jet gives MSysObjects, the catalog (page 2). Jet creates it
// and nobody alters it, so every sound file has one of a few known layouts
// per format version: a definition that matches none is damaged, and a lost
// one can be written anew from the layout its surviving rows decode with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/header_page.h"
#include "jet/format/format.h"
#include "jet/util/result.h"
#include "jet/format/table_def.h"
#include "jet/write/table_def_writer.h"

namespace jet {

// The known layouts of MSysObjects in `version`, the most common first.
std::vector<writer::NewTable> CatalogLayouts(JetVersion version);

// How `def` (the catalog's definition as read) departs from the known
// layout closest to it; empty where it matches one. Columns after the known
// ones (higher numbers, room of their own in the row) are allowed: a later
// Access may add columns at the end, as Jet 4 did to MSysQueries. The text
// columns must share one collation (and, in Jet 3, one code page): Jet gives
// them the database's. Each entry names the column or index and what
// differs.
std::vector<std::string> CatalogLayoutDifferences(const TableDef& def);

// The definition page of MSysObjects in layout `layout` for a database with
// the header `header`: no rows counted, its usage maps (its own and those of
// its Memo and OLE columns) and index roots not yet set (the writer that
// takes it sets them).
Result<std::vector<uint8_t>> BuildCatalogDefinition(const HeaderInfo& header, const writer::NewTable& layout);

}  // namespace jet
