// Object ids inside index keys: where in the entries of one index the key
// bytes of a column holding MSysObjects ids lie, and their renumbering.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/compact/object_id_map.h"
#include "jet/format/table_def.h"
#include "jet/util/result.h"

namespace jet::compact {

class ObjectIdKeys {
 public:
  // The key columns of `index` (of `table`) among `id_columns` (column
  // numbers of Long columns holding object ids); `where` names the index
  // in errors.
  ObjectIdKeys(const TableDef& table, const RealIndex& index, const std::vector<uint16_t>& id_columns,
               std::string where);

  // Whether any key column holds object ids.
  bool any() const { return !at_.empty(); }

  // Maps the ids in the key of `entry` (key bytes, then the 4 bytes of the
  // row pointer) through `map`, in place; true when one changed. An id
  // behind a key column whose width varies (text, say) cannot be found:
  // NotSupported, naming the index.
  Result<bool> MapInEntry(std::span<uint8_t> entry, const ObjectIdMap& map) const;

 private:
  struct KeyColumn {
    ColumnType type;
    bool holds_ids;
  };
  std::vector<KeyColumn> columns_;  // in key order, up to the last id column
  std::vector<size_t> at_;          // positions of the id columns in columns_
  std::string where_;
};

}  // namespace jet::compact
