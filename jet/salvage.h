// Reading what can be saved from a damaged database: the header, the
// catalog, every table whose definition reads, and every row of those tables
// that decodes. Rows are found through the table's usage map and through the
// data pages that name the table as their owner, so a damaged map loses no
// rows. Nothing here trusts an offset, count or chain: a part that does not
// read is dropped and counted, never followed blindly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/env.h"
#include "jet/result.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet::salvage {

// A read-only file over bytes in memory (the database as repair reads it).
class ImageFile final : public RandomAccessFile {
 public:
  ImageFile(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string path)
      : bytes_(std::move(bytes)), path_(std::move(path)) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override;
  uint64_t Size() const override { return bytes_->size(); }
  const std::string& Path() const override { return path_; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::string path_;
};

// A Memo or OLE cell whose value could not be read whole.
struct LongValueRepair {
  size_t column = 0;       // index into TableDef::columns
  size_t cell_offset = 0;  // where its 12-byte reference starts in the row
  bool nulled = false;     // OLE: the cell becomes null
  std::vector<uint8_t> contents;  // Memo: the bytes that could be read (a valid text prefix)
};

struct SalvagedRow {
  RowPointer pointer;            // its slot in the damaged file
  std::vector<uint8_t> bytes;    // the stored row; an OLE cell that was nulled has its null bit cleared
  std::vector<Value> values;     // one per TableDef::columns entry
  std::vector<LongValueRepair> long_value_repairs;
};

struct TableSalvage {
  TableDef def;  // name set from the catalog
  bool map_damaged = false;
  std::vector<uint32_t> pages;  // data pages the rows were read from
  std::vector<SalvagedRow> rows;
  uint64_t dropped_rows = 0;      // rows (or whole pages' rows) that did not decode
  uint32_t dropped_pages = 0;     // pages whose row table did not read
  uint64_t truncated_memos = 0;
  uint64_t nulled_oles = 0;
  uint64_t removed_references = 0;  // rows removed because they named a removed table
  std::vector<std::string> problems;  // the first few, for the report
};

struct DroppedTable {
  std::string name;
  uint32_t page = 0;
  std::string reason;
};

struct SalvageResult {
  HeaderInfo header;
  std::vector<TableSalvage> tables;  // MSysObjects first, then by definition page
  std::vector<DroppedTable> dropped_tables;
};

// Reads `image` (a whole database file; a partial last page is ignored).
// Fails only when the header page or the catalog's definition (page 2)
// cannot be read, or the file is not a Jet 3/4 database.
Result<SalvageResult> SalvageDatabase(std::shared_ptr<const std::vector<uint8_t>> image, const std::string& path);

}  // namespace jet::salvage
