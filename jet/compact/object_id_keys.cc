/*
 * Finds and rewrites object ids inside the keys of one index's entries. The constructor records
 * each key column's type and whether it holds ids, up to the last id column. MapInEntry then steps
 * through an entry's key by each column's fixed width and rewrites every id it meets through an
 * ObjectIdMap.
 */
#include "jet/compact/object_id_keys.h"

#include <algorithm>

#include "jet/format/index_key.h"
#include "jet/format/key_column_widths.h"
#include "jet/util/bytes.h"

namespace jet::compact {

ObjectIdKeys::ObjectIdKeys(const TableDef& table, const RealIndex& index, const std::vector<uint16_t>& id_columns,
                           std::string where)
    : where_(std::move(where)) {
  for (size_t k = 0; k < index.columns.size(); ++k) {
    const uint16_t number = index.columns[k].column_number;
    const ColumnDef* c = table.ColumnByNumber(number);
    const bool ids = std::find(id_columns.begin(), id_columns.end(), number) != id_columns.end();
    columns_.push_back({c ? c->type() : ColumnType::kText, ids});
    if (ids) at_.push_back(k);
  }
  // Columns after the last id column are dropped, because the walk in MapInEntry has no id left to
  // reach past it.
  if (!at_.empty()) columns_.resize(at_.back() + 1);
}

Result<bool> ObjectIdKeys::MapInEntry(std::span<uint8_t> entry, const ObjectIdMap& map) const {
  if (at_.empty() || entry.size() < 4) return false;
  const size_t key_end = entry.size() - 4;
  bool changed = false;
  size_t pos = 0;
  for (const auto& c : columns_) {
    if (pos >= key_end) return Status::Corruption(where_ + ": an entry's key is shorter than its columns");
    const uint8_t flag = entry[pos];
    const size_t width = FixedKeyColumnBytes(c.type, flag);
    // A width of 0 leaves the next column's start unknown, so the walk cannot go on.
    if (width == 0)
      return Status::NotSupported(where_ + ": a table id in the key behind a key column of varying width; the index "
                                           "cannot be renumbered");
    if (pos + width > key_end) return Status::Corruption(where_ + ": an entry's key is shorter than its columns");
    if (c.holds_ids && width == 5) {
      // A Long: the value big-endian with its sign bit flipped, every bit
      // inverted where the column sorts descending.
      const bool descending = flag == kKeyDescendingValue;
      uint32_t key = U32BE(entry, pos + 1);
      if (descending) key = ~key;
      // The sign flip undoes the key form: id 5 is stored as 80 00 00 05, or as 7F FF FF FA in a
      // descending column.
      const uint32_t id = key ^ 0x80000000u;
      const uint32_t mapped = map(id);
      if (mapped != id) {
        key = mapped ^ 0x80000000u;
        if (descending) key = ~key;
        Put32BE(entry, pos + 1, key);
        changed = true;
      }
    }
    pos += width;
  }
  return changed;
}

}  // namespace jet::compact
