// The JSON Lines dump of tables: one object per row,
// {"table": NAME, "values": {COLUMN: VALUE, ...}}, columns in table order.
// Used by `mdbmaint dump` and by the fuzz target.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/util/status.h"
#include "jet/format/value.h"

namespace jet {

// Writes every row of the named tables (all tables of the catalog, system
// tables included, when `tables` is empty; refused when the catalog did not
// read whole). Fails on the first table or row that cannot be read, on a
// table whose usage map names pages that are lost, and as soon as `out`
// fails; rows written before the
// failure stay written.
Status DumpTables(Database& db, const std::vector<std::string>& tables, std::ostream& out);

// Memo and OLE values longer than `long_values_whole_up_to` (by default
// kLongValuesReadWholeUpTo) are checked through their pages first (a row
// that fails is not begun) and then written as their pages are read a
// second time, so that the dump's memory does not grow with the largest
// value; the output is the same. 0: every value kept outside its row streams.
Status DumpTables(Database& db, const std::vector<std::string>& tables, std::ostream& out,
                  uint64_t long_values_whole_up_to);

// One value in the dump's notation (null, true, 12, "text", {"base64": ...}).
void AppendJsonValue(const Value& value, std::string& out);
// A JSON string literal of UTF-8 text.
void AppendJsonString(std::string_view utf8, std::string& out);
// The same without the quotes: escaping goes byte by byte, so text cut
// anywhere (inside a UTF-8 sequence too) gives the same result in pieces.
void AppendJsonEscaped(std::string_view utf8, std::string& out);

}  // namespace jet
