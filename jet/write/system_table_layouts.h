// The columns and indexes Jet gives the system tables every database has
// (besides MSysObjects), per format version, as Access wrote them in its own
// files: what a repair writes when such a table's definition is lost.
#pragma once

#include <optional>
#include <string_view>

#include "jet/format/format.h"
#include "jet/write/table_def_writer.h"

namespace jet::writer {

// The flag bytes Jet gives the columns of its system tables: fixed and
// nullable, variable and nullable, and the variable Binary security ids
// (MSysACEs.SID, MSysObjects.Owner: 0x20 set as well).
inline constexpr uint8_t kSystemFixedColumn = 0x13;
inline constexpr uint8_t kSystemVariableColumn = 0x12;
inline constexpr uint8_t kSystemSidColumn = 0x32;
// Jet 4 sets this bit on every index of its system tables.
inline constexpr uint8_t kJet4SystemIndex = 0x80;

// The empty table `name` (MSysACEs, MSysQueries or MSysRelationships) as
// Jet lays it out in `version`; nothing for any other name.
std::optional<NewTable> StandardSystemTable(JetVersion version, std::string_view name);

}  // namespace jet::writer
