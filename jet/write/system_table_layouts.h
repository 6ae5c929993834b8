// The columns and indexes Jet gives the system tables every database has
// (besides MSysObjects), per format version, as Access wrote them in its own
// files: what a repair writes when such a table's definition is lost.
#pragma once

#include <optional>
#include <string_view>

#include "jet/format/format.h"
#include "jet/write/table_def_writer.h"

namespace jet::writer {

// The empty table `name` (MSysACEs, MSysQueries or MSysRelationships) as
// Jet lays it out in `version`; nothing for any other name.
std::optional<NewTable> StandardSystemTable(JetVersion version, std::string_view name);

}  // namespace jet::writer
