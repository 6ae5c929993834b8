// Reads a table definition from its chain of definition pages (type 0x02).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/io/pager.h"
#include "jet/util/result.h"
#include "jet/format/definition_positions.h"
#include "jet/format/table_def.h"

namespace jet {

// Follows the chain starting at `page` (detecting loops) and returns the
// definition bytes: the first page whole, each further page without its
// 8-byte header. `pages` receives the chain.
Result<std::vector<uint8_t>> ReadTableDefBytes(Pager& pager, uint32_t page, std::vector<uint32_t>& pages);

// Decodes definition bytes. `code_page` decodes Jet 3 names. Errors name the
// file and the first definition page. `positions`, when given, receives
// where the fields a writer patches lie in `bytes`.
Result<TableDef> ParseTableDef(std::span<const uint8_t> bytes, JetVersion version, uint16_t code_page,
                              const std::string& where, DefinitionPositions* positions = nullptr);

// Both of the above.
Result<TableDef> ReadTableDefinition(Pager& pager, uint32_t page, JetVersion version, uint16_t code_page);

}  // namespace jet
