// What a compacted copy must hold, and the read-back that proves it does.
// While the compactor copies a table it digests the table's rows as it read
// them from the source; after the copy is flushed, VerifyCopy reads the copy
// back with a reader of its own and digests it the same way: the same tables,
// in every table the same rows in the same order with the same long values
// (table ids mapped), and every index with as many entries, in order, as
// before. Any difference fails with a Status naming the table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/compact/compact_source.h"
#include "jet/io/env.h"
#include "jet/util/result.h"
#include "jet/util/status.h"

namespace jet::compact {

// A fingerprint of a byte stream, the same however the stream is cut into
// pieces; not a defence against anyone. Four lanes of eight bytes each are
// mixed side by side, so that long values hash at memory speed.
class StreamHash {
 public:
  void Add(std::span<const uint8_t> bytes);
  uint64_t Value() const;

 private:
  static constexpr size_t kBlock = 32;
  void Block(const uint8_t* p);

  uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  uint8_t pending_[kBlock] = {};
  size_t pending_size_ = 0;
  uint64_t total_ = 0;
};

struct TableDigest {
  std::string name;
  uint64_t rows = 0;
  StreamHash hash;
  std::vector<uint64_t> index_entries;  // per real index
};

// By the table's id in the copy.
using TableDigests = std::map<uint32_t, TableDigest>;

// The columns of a system table that hold MSysObjects ids (ObjectIdColumns,
// object_id_columns.h), and the mapping of those ids in a row, in place.
struct TableIdColumns {
  std::vector<const ColumnDef*> columns;  // Long columns, in table order
  uint16_t var_column_count = 0;          // of the table, to find the cells
  static TableIdColumns Of(const SourceTable& table);
  bool empty() const { return columns.empty(); }
  std::vector<uint16_t> numbers() const;
  // True when an id changed.
  Result<bool> MapInRow(const PageLayout& layout, std::span<uint8_t> row,
                        const std::function<uint32_t(uint32_t)>& map_id) const;
};

// How a row goes into its table's digest: its bytes with the pointers of its
// long value cells zeroed (they differ between source and copy) and the
// ids in its TableIdColumns mapped through `map_id`; then the
// bytes of each long value in turn (the caller adds those to `digest.hash`).
class RowDigester {
 public:
  RowDigester(const PageLayout& layout, const SourceTable& table);
  // `cells` are the row's long value cells (LongValueCells).
  Status AddRow(TableDigest& digest, std::span<const uint8_t> row, const std::vector<CellSpan>& cells,
                const std::function<uint32_t(uint32_t)>& map_id);

 private:
  const PageLayout& layout_;
  TableIdColumns ids_;
  std::vector<uint8_t> row_;
};

// Digests the copy and compares it with what the compactor saw.
Status VerifyCopy(const RandomAccessFile& copy, const TableDigests& expected);

}  // namespace jet::compact
