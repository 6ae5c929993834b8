// The dump's notation of one Memo or OLE value written as its pages are
// read: JSON-escaped UTF-8 text or {"base64": ...}, the same bytes
// AppendJsonValue gives for the value read whole.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "jet/read/database.h"
#include "jet/util/status.h"

namespace jet {

// Appends the value of the Memo/OLE `cell` of `column` to `line`, writing
// `line` to `out` (and emptying it) whenever it has grown past 64 KiB, so
// that neither the value nor its text is ever held whole. Fails as reading
// the value fails (the row is then cut short in `out`: check the value
// first, as the row cursor does), and with IOError when `out` fails.
Status AppendLongValueJson(Database& db, const TableDef& def, const ColumnDef& column, std::span<const uint8_t> cell,
                           std::string& line, std::ostream& out);

}  // namespace jet
