// An open Jet 3 or Jet 4 database for reading: its header, its catalog, table
// definitions, usage maps and a cursor over the rows of a table. Every read
// goes through jet::Env, so any Env (the real one, an in-memory one) works.
//
// Threads and lifetimes: a Database, and the cursors it opens, are used by
// one thread at a time (they share one Pager); a second thread reads the
// same file through OpenAnother. The Database owns its file and keeps it
// open until it is destroyed; a cursor must not outlive its Database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/io/env.h"
#include "jet/format/format.h"
#include "jet/format/header_page.h"
#include "jet/io/pager.h"
#include "jet/util/result.h"
#include "jet/format/table_def.h"
#include "jet/read/usage_map.h"
#include "jet/format/value.h"

namespace jet {

// Object types in MSysObjects.Type.
inline constexpr int kObjectTypeTable = 1;

// The system tables every Jet database has, Jet 3 and Jet 4 alike; a catalog
// without one of them has lost rows.
inline constexpr std::string_view kRequiredSystemTables[] = {"MSysObjects", "MSysACEs", "MSysQueries",
                                                             "MSysRelationships"};

// MSysObjects.Flags bits that mark a system object.
inline constexpr uint32_t kCatalogSystemFlags = 0x80000002u;

// "does not list the system tables MSysACEs, MSysQueries, which every
// database has: its rows are lost", for the names MissingSystemTables() gave.
std::string MissingSystemTablesMessage(const std::vector<std::string>& missing);

// Memo and OLE values up to this length are read into memory whole where a
// reader needs them; longer ones are followed through their pages (by the
// dump, the check's messages and the repair), so that memory does not grow
// with the largest value.
inline constexpr uint64_t kLongValuesReadWholeUpTo = uint64_t{1} << 20;

// One row of MSysObjects, the part the engine needs.
struct CatalogEntry {
  int32_t id = 0;         // for tables: the page of the table definition
  int32_t parent_id = 0;
  std::string name;       // UTF-8
  int16_t type = 0;
  uint32_t flags = 0;

  bool is_table() const { return (type & 0x7FFF) == kObjectTypeTable; }
  bool is_system() const { return (flags & kCatalogSystemFlags) != 0; }
  uint32_t table_page() const { return static_cast<uint32_t>(id) & 0x00FFFFFFu; }
};

// A Memo/OLE cell of a row whose value a cursor checked but did not keep
// (RowCursorOptions::keep_long_values_up_to): where the cell is in the row's bytes.
struct UnreadLongValue {
  size_t column = 0;  // index into TableDef::columns
  uint32_t offset = 0;
  uint32_t length = 0;
};

// One live row of a table, as a cursor yields it.
struct RowData {
  RowPointer pointer;        // the row's slot (what indexes point at)
  RowPointer data_pointer;   // where its bytes live (differs for overflow rows)
  uint32_t offset = 0;       // offset of the bytes inside data_pointer's page
  std::vector<uint8_t> bytes;  // the raw row
  std::vector<Value> values;   // one per TableDef::columns entry, in that order
  std::vector<UnreadLongValue> unread_long_values;  // their values are null in `values`
};

struct RowCursorOptions {
  bool decode_values = true;    // false: only pointers and raw bytes
  bool read_long_values = true; // false: Memo/OLE cells stay null unless inline
  // Memo/OLE values stored outside the row that are longer than this are
  // followed through their pages and checked as decoding them would (a row
  // fails Next() exactly where it would fail with them read), but not kept:
  // they stay null and are listed in RowData::unread_long_values, for a
  // reader that goes through them piece by piece (ReadLongValuePieces).
  uint64_t keep_long_values_up_to = UINT64_MAX;
};

class Database;

struct OpenOptions {
  // Jet 3 only: read every text (values and names) in this code page instead
  // of the one the header or a column names, for files whose header is
  // wrong about their text. 0: as the file says. A code page the engine does
  // not know, or any on a Jet 4 file (its text is Unicode), fails the open
  // with InvalidArgument.
  uint16_t code_page = 0;
};

// Walks a table's rows page by page (in page order of its usage map) without
// loading the table into memory. A page the map names that is not a data page
// of the table, and pages it names past the end of the file, fail the call of
// Next() that meets them (with Corruption; the next call goes on), so that no
// reader takes a table with lost pages for a whole one.
class RowCursor {
 public:
  // Moves to the next live row; false when there are no more.
  Result<bool> Next();
  const RowData& row() const { return row_; }
  // Pages the cursor visits: those in the table's usage map that are data
  // pages of this table.
  const std::vector<uint32_t>& pages() const { return pages_; }
  // The data page the cursor read last (where an error of Next() was met).
  uint32_t current_page() const { return current_page_; }

 private:
  friend class Database;
  RowCursor(Database& db, const TableDef& def, RowCursorOptions options, std::vector<uint32_t> pages,
            uint64_t pages_past_end = 0, uint32_t first_page_past_end = 0)
      : db_(db), def_(def), options_(options), pages_(std::move(pages)), pages_past_end_(pages_past_end),
        first_page_past_end_(first_page_past_end) {}

  Database& db_;
  const TableDef& def_;
  RowCursorOptions options_;
  std::vector<uint32_t> pages_;
  uint64_t pages_past_end_ = 0;  // pages the usage map names beyond the file's end
  uint32_t first_page_past_end_ = 0;
  size_t page_index_ = 0;      // next page of pages_ to load
  uint32_t current_page_ = 0;
  uint32_t row_index_ = 0;
  uint32_t rows_on_page_ = 0;
  bool page_loaded_ = false;
  std::vector<uint8_t> page_buf_;  // the current data page
  RowData row_;
};

class Database {
 public:
  // Opens `path` through `env`: Jet 3, Jet 4 and ACE (.accdb) files; refuses
  // ACE files under Office's document encryption and non-Jet files with a
  // clear NotSupported / Corruption Status.
  static Result<std::unique_ptr<Database>> Open(Env& env, const std::string& path, const OpenOptions& options = {});

  // The same file opened once more, with the same options and a reader of
  // its own (for a second thread); the Env passed to Open must still be alive.
  Result<std::unique_ptr<Database>> OpenAnother() const { return Open(*env_, path(), options_); }

  const std::string& path() const { return pager_->path(); }
  const HeaderInfo& header() const { return header_; }
  JetVersion version() const { return header_.version; }
  uint32_t page_size() const { return header_.page_size; }
  // The code page Jet 3 text is read in: the one the open was given, else
  // the header's. Given one, every column's own code page reads as it too.
  uint16_t text_code_page() const { return options_.code_page ? options_.code_page : header_.code_page; }
  Pager& pager() { return *pager_; }

  // Every MSysObjects row, in storage order.
  const std::vector<CatalogEntry>& catalog() const { return catalog_; }
  // The catalog's table entries (system tables included), in catalog order.
  std::vector<CatalogEntry> Tables() const;
  // OK when the catalog was read whole: every page its usage map names is
  // one of its data pages inside the file, every row decoded, and it lists
  // the system tables every database has. Otherwise Corruption naming the
  // file, the catalog and what was lost; catalog() then holds what was read.
  // Listing or dumping all tables refuses such a catalog.
  Status CatalogStatus() const;
  // The names of kRequiredSystemTables that the catalog does not list.
  std::vector<std::string> MissingSystemTables() const;
  // The definition of MSysObjects itself (page 2).
  const TableDef& catalog_def() const { return catalog_def_; }

  Result<TableDef> ReadTableDef(uint32_t page);
  // Looks the name up in the catalog (exact, then case-insensitive ASCII).
  Result<TableDef> ReadTableDef(const std::string& table_name);

  // The usage map stored in the row `where` points at.
  Result<UsageMap> ReadUsageMap(RowPointer where, const std::string& owner);
  // The map of page 1: the pages Jet considers free.
  Result<UsageMap> GlobalUsageMap();

  // A cursor over the rows of `def`, which must outlive it.
  Result<std::unique_ptr<RowCursor>> OpenRows(const TableDef& def, RowCursorOptions options = {});
  // A cursor over the rows `def` has on the given pages only (a page that is
  // not one of its data pages fails Next() as in OpenRows).
  std::unique_ptr<RowCursor> OpenRowsOnPages(const TableDef& def, RowCursorOptions options,
                                             std::vector<uint32_t> pages);

  // The bytes of a row given by pointer (following overflow pointers).
  // Deleted rows are NotFound.
  struct RowLocation {
    RowPointer data_pointer;
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  Result<RowLocation> ReadRow(RowPointer pointer, const std::string& where);

  // Decodes every cell of `row` (raw bytes) for `def`; long values are
  // followed through their pages when `read_long_values` is set.
  Result<std::vector<Value>> DecodeRow(const TableDef& def, std::span<const uint8_t> row,
                                       bool read_long_values = true);
  // As above; Memo/OLE values longer than `keep_up_to` are checked but not
  // kept, and listed in `unread` (see RowCursorOptions::keep_long_values_up_to).
  Result<std::vector<Value>> DecodeRow(const TableDef& def, std::span<const uint8_t> row, bool read_long_values,
                                       uint64_t keep_up_to, std::vector<UnreadLongValue>& unread);
  // Fails on exactly the rows DecodeRow(def, row, true) fails on, but follows
  // Memo/OLE values through their pages without keeping them and decodes
  // only the cells `wanted` marks, into `values` (sized to def.columns; the
  // cells not wanted are left as they were). The check reads every row of a
  // file this way. Error messages may be shorter than DecodeRow's.
  Status VerifyRow(const TableDef& def, std::span<const uint8_t> row, const std::vector<bool>& wanted,
                   std::vector<Value>& values);
  // The full contents of a Memo/OLE cell from its 12-byte reference (plus any
  // inline bytes that follow it).
  Result<std::vector<uint8_t>> ReadLongValue(std::span<const uint8_t> cell, const std::string& where);
  // The contents of the Memo/OLE cell of `column` (of `def`), handed to
  // `piece` in order as its pages are read, never held whole; a piece is
  // valid during the call only. Fails as ReadLongValue does.
  Status ReadLongValuePieces(const TableDef& def, const ColumnDef& column, std::span<const uint8_t> cell,
                             const std::function<void(std::span<const uint8_t>)>& piece);

 private:
  Database() = default;
  Status Init();
  // A definition as stored, with its columns' code pages set to the one
  // the open was given.
  Result<TableDef> ReadDefinition(uint32_t page);
  // Sets the result type of each calculated column of `def` from the
  // table's properties in its catalog row (calculated_columns.cc).
  Status ReadCalculatedResultTypes(TableDef& def);
  // Follows a Memo/OLE cell's value through its pages and checks Memo text
  // without keeping either; fails exactly where reading and decoding it would.
  Status VerifyLongValue(const TableDef& def, const ColumnDef& column, std::span<const uint8_t> cell);

  Env* env_ = nullptr;
  OpenOptions options_;
  std::unique_ptr<RandomAccessFile> file_;  // read by pager_, declared first to outlive it
  std::unique_ptr<Pager> pager_;
  HeaderInfo header_;
  TableDef catalog_def_;
  std::vector<CatalogEntry> catalog_;
  std::vector<std::string> catalog_damage_;  // what reading the catalog met, in order
};

}  // namespace jet
