/*
 * Opens a Jet file and reads it on demand. Open detects the format, builds the Pager, decodes the
 * header, installs page decryption when the header asks for it, and then Init reads the catalog.
 * Init loads MSysObjects into catalog_ and records damage instead of failing, so the check and the
 * table listing can report it later. Table definitions are looked up by page or by name through
 * catalog_. RowCursor walks the data pages that a table's usage map names, and DecodeRow or
 * VerifyRow turns the raw row bytes into values.
 */
#include "jet/read/database.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "jet/format/data_page.h"
#include "jet/format/header_page.h"
#include "jet/util/bytes.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/page_cipher.h"
#include "jet/format/row_layout.h"
#include "jet/read/table_def_parser.h"
#include "jet/format/text_codec.h"
#include "jet/format/value_decoder.h"

namespace jet {
namespace {

// Faults kept from reading the catalog; a wrecked catalog is told by the first.
constexpr size_t kMaxCatalogDamage = 64;

// Used in messages; a definition without a name is labelled by its page, e.g. "table at page 5".
std::string TableLabel(const TableDef& def) {
  return def.name.empty() ? "table at page " + std::to_string(def.page) : "table \"" + def.name + "\"";
}


// Folds only A-Z, so bytes of non-ASCII UTF-8 names must match exactly; strings of different
// lengths are never equal.
bool AsciiEqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<Database>> Database::Open(Env& env, const std::string& path, const OpenOptions& options) {
  if (options.code_page != 0 && !IsKnownCodePage(options.code_page))
    return Status::InvalidArgument("code page " + std::to_string(options.code_page) +
                                   " is not one this engine can read text in");
  JET_ASSIGN_OR_RETURN(auto file, env.OpenForRead(path));
  // A file shorter than kHeaderProbeSize is probed whole; an empty file gives an empty probe,
  // which DetectFormat judges.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file->Size(), kHeaderProbeSize)));
  Status head_read = file->Read(0, head);
  if (!head_read.ok()) return NameFailedRead(head_read, path, 0, 1);
  JET_ASSIGN_OR_RETURN(FileFormat format, DetectFormat(head, file->Size(), path));
  const JetVersion version = format.version;
  std::unique_ptr<Database> db(new Database());
  db->env_ = &env;
  db->file_ = std::move(file);
  db->pager_ = std::make_unique<Pager>(*db->file_, PageSizeOf(version));
  // A copy, because the cached buffer can be reused by later reads; the Pager never decodes page
  // 0, so the header is read as stored.
  JET_ASSIGN_OR_RETURN(auto page0, db->pager_->ReadCopy(0));
  JET_ASSIGN_OR_RETURN(db->header_, DecodeHeaderPage(page0, version, path));
  // Checked after the header decodes, so a broken header is reported before a misplaced code page.
  if (options.code_page != 0 && version != JetVersion::kJet3)
    return Status::InvalidArgument(path + ": a Jet 4 database stores its text as Unicode; a code page (" +
                                   std::to_string(options.code_page) + ") applies to Jet 3 (Access 97) files only");
  db->options_ = options;
  if (db->header_.pages_encrypted) {
    const uint32_t key = db->header_.database_key, page_size = db->header_.page_size;
    // The lambda captures the key and page size by value, so it does not depend on the Database;
    // the offset is computed in 64 bits, e.g. page 3 of 4096-byte pages gives 12288.
    db->pager_->set_decoder([key, page_size](uint32_t page_number, std::span<uint8_t> page) {
      CryptPages(key, page_size, uint64_t{page_number} * page_size, page);
    });
  }
  // The decoder is installed before Init so the catalog pages are read decrypted.
  JET_RETURN_IF_ERROR(db->Init());
  return db;
}

Status Database::Init() {
  // The catalog page must exist: a file of kCatalogPage pages or fewer has no room for it.
  if (pager_->page_count() <= kCatalogPage)
    return Status::Corruption(path() + ": the file has " + std::to_string(pager_->page_count()) +
                              " pages, too few to hold the catalog");
  // ReadDefinition rather than ReadTableDef, because catalog_ is still empty and
  // ReadCalculatedResultTypes needs catalog_def_, which is only being set here.
  JET_ASSIGN_OR_RETURN(catalog_def_, ReadDefinition(kCatalogPage));
  catalog_def_.name = "MSysObjects";
  const ColumnDef* id = catalog_def_.FindColumn("Id");
  const ColumnDef* parent = catalog_def_.FindColumn("ParentId");
  const ColumnDef* name = catalog_def_.FindColumn("Name");
  const ColumnDef* type = catalog_def_.FindColumn("Type");
  const ColumnDef* flags = catalog_def_.FindColumn("Flags");
  // ParentId and Flags are optional; their index becomes -1 and as_int then yields 0.
  if (!id || !name || !type)
    return Status::Corruption(path() + ": the catalog (MSysObjects, page 2) lacks its Id, Name or Type column");
  auto index_of = [&](const ColumnDef* c) -> int {
    return c ? static_cast<int>(c - catalog_def_.columns.data()) : -1;
  };
  int i_id = index_of(id), i_parent = index_of(parent), i_name = index_of(name), i_type = index_of(type),
      i_flags = index_of(flags);
  RowCursorOptions opts;
  // Only short columns are needed, so Memo/OLE cells are not followed.
  opts.read_long_values = false;
  JET_ASSIGN_OR_RETURN(auto cursor, OpenRows(catalog_def_, opts));
  while (true) {
    auto next = cursor->Next();
    if (!next.ok()) {
      // Damage is kept to be told (by the check, and by whatever lists the
      // tables); the cursor goes on with the next row. A failed read ends
      // the open as it is.
      if (next.status().IsIOError()) return next.status();
      // Past kMaxCatalogDamage faults, reading stops; catalog_ keeps the rows read so far.
      if (catalog_damage_.size() >= kMaxCatalogDamage) break;
      catalog_damage_.push_back(next.status().message());
      continue;
    }
    if (!*next) break;
    const auto& v = cursor->row().values;
    CatalogEntry e;
    auto as_int = [&](int i) -> int64_t {
      if (i < 0) return 0;
      const int64_t* p = std::get_if<int64_t>(&v[i]);
      return p ? *p : 0;
    };
    // table_page() later keeps only the low 24 bits of id.
    e.id = static_cast<int32_t>(as_int(i_id));
    e.parent_id = static_cast<int32_t>(as_int(i_parent));
    e.type = static_cast<int16_t>(as_int(i_type));
    e.flags = static_cast<uint32_t>(as_int(i_flags));
    // The name stays empty when the cell holds no text.
    if (const auto* s = std::get_if<std::u16string>(&v[i_name])) e.name = Utf16ToUtf8(*s);
    catalog_.push_back(std::move(e));
  }
  // Also checked when the loop stopped early, so lost rows show up as missing system tables; the
  // message joins the damage list that CatalogStatus reports.
  const std::vector<std::string> missing = MissingSystemTables();
  if (!missing.empty())
    catalog_damage_.push_back(path() + ": the catalog (MSysObjects, page " + std::to_string(kCatalogPage) +
                              ") " + MissingSystemTablesMessage(missing));
  return Status::OK();
}

// Uses the plural when more than one name is missing; the caller puts the subject (file and
// catalog) in front.
std::string MissingSystemTablesMessage(const std::vector<std::string>& missing) {
  std::string names;
  for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
  return "does not list the system table" + std::string(missing.size() > 1 ? "s " : " ") + names +
         ", which every database has: its rows are lost";
}

// Reports only the first fault in full and counts the rest, e.g. three faults give "... (and 2
// more faults)".
Status Database::CatalogStatus() const {
  if (catalog_damage_.empty()) return Status::OK();
  std::string msg = catalog_damage_.front();
  // rfind at position 0 is a prefix test; it removes the file name so it is not printed twice.
  if (msg.rfind(path() + ": ", 0) == 0) msg.erase(0, path().size() + 2);
  if (catalog_damage_.size() > 1) msg += " (and " + std::to_string(catalog_damage_.size() - 1) + " more faults)";
  return Status::Corruption(path() + ": the catalog is damaged: " + msg);
}

std::vector<std::string> Database::MissingSystemTables() const {
  std::vector<std::string> missing;
  for (std::string_view required : kRequiredSystemTables) {
    bool found = false;
    // Only table entries count, and names match case-insensitively in ASCII.
    for (const auto& e : catalog_) found |= e.is_table() && AsciiEqualsIgnoreCase(e.name, std::string(required));
    if (!found) missing.emplace_back(required);
  }
  return missing;
}

std::vector<CatalogEntry> Database::Tables() const {
  std::vector<CatalogEntry> out;
  for (const auto& e : catalog_)
    if (e.is_table()) out.push_back(e);
  return out;
}

Result<TableDef> Database::ReadDefinition(uint32_t page) {
  JET_ASSIGN_OR_RETURN(TableDef def, ReadTableDefinition(*pager_, page, version(), text_code_page()));
  // The open's code page overrides every column's own.
  if (options_.code_page != 0)
    for (auto& c : def.columns) c.code_page = options_.code_page;
  return def;
}

Result<TableDef> Database::ReadTableDef(uint32_t page) {
  JET_ASSIGN_OR_RETURN(TableDef def, ReadDefinition(page));
  // The name comes from the first table entry whose low 24 bits of Id equal the page.
  for (const auto& e : catalog_)
    if (e.is_table() && e.table_page() == page) {
      def.name = e.name;
      break;
    }
  // The catalog's own definition keeps its name even when its row was lost.
  if (page == kCatalogPage && def.name.empty()) def.name = "MSysObjects";
  // Runs after the name is set, because it scans catalog rows for the table's page.
  JET_RETURN_IF_ERROR(ReadCalculatedResultTypes(def));
  return def;
}

Result<TableDef> Database::ReadTableDef(const std::string& table_name) {
  // Two passes, so an exact match anywhere beats an earlier case-insensitive one: asking for
  // "Orders" in a catalog listing "orders" then "Orders" picks the second.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& e : catalog_)
      if (e.is_table() && (pass == 0 ? e.name == table_name : AsciiEqualsIgnoreCase(e.name, table_name))) {
        JET_ASSIGN_OR_RETURN(TableDef def, ReadTableDef(e.table_page()));
        // Set again so the name is that of the entry that matched, even if another entry shares
        // its page.
        def.name = e.name;
        return def;
      }
  return Status::NotFound(path() + ": no table named \"" + table_name + "\"");
}

Result<Database::RowLocation> Database::ReadRow(RowPointer pointer, const std::string& where) {
  JET_ASSIGN_OR_RETURN(RowSpan span, LocateRow(*pager_, version(), pointer, [&] { return where; }));
  RowLocation loc;
  loc.data_pointer = span.data_pointer;
  loc.offset = span.offset;
  // Copied out of the span, which points into a page that later reads may evict.
  loc.bytes.assign(span.bytes.begin(), span.bytes.end());
  return loc;
}

Result<UsageMap> Database::ReadUsageMap(RowPointer where, const std::string& owner) {
  std::string label = "usage map of " + owner;
  JET_ASSIGN_OR_RETURN(RowLocation loc, ReadRow(where, label));
  return UsageMap::Decode(*pager_, loc.bytes, path() + ": " + label + " (" + RowLabel(where) + ")");
}

Result<UsageMap> Database::GlobalUsageMap() { return ReadUsageMap(kFreePagesMapRow, "the database"); }

Result<std::unique_ptr<RowCursor>> Database::OpenRows(const TableDef& def, RowCursorOptions options) {
  JET_ASSIGN_OR_RETURN(UsageMap map, ReadUsageMap(def.used_pages, TableLabel(def)));
  // The cursor gets the map's pages and the count of pages the map names past the end, which its
  // first call past the last page reports.
  return std::unique_ptr<RowCursor>(
      new RowCursor(*this, def, options, map.pages(), map.pages_past_end(), map.first_page_past_end()));
}

std::unique_ptr<RowCursor> Database::OpenRowsOnPages(const TableDef& def, RowCursorOptions options,
                                                     std::vector<uint32_t> pages) {
  // No usage map is read, so there are no pages past the end to report.
  return std::unique_ptr<RowCursor>(new RowCursor(*this, def, options, std::move(pages)));
}

Result<std::vector<uint8_t>> Database::ReadLongValue(std::span<const uint8_t> cell, const std::string& where) {
  std::vector<uint8_t> out;
  // Reserves by the cell's length field, capped at 1 MiB, e.g. a stated 5,000,000 bytes reserves
  // 1,048,576.
  if (cell.size() >= 4) out.reserve(std::min<uint32_t>(U32(cell, 0) & kLongValueLengthMask, 1u << 20));
  JET_RETURN_IF_ERROR(VisitLongValue(*pager_, version(), cell, [&] { return where; },
                                     [&](std::span<const uint8_t> chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); }));
  return out;
}

Status Database::ReadLongValuePieces(const TableDef& def, const ColumnDef& column, std::span<const uint8_t> cell,
                                     const std::function<void(std::span<const uint8_t>)>& piece) {
  return VisitLongValue(*pager_, version(), cell, [&] { return TableLabel(def) + ": column \"" + column.name + "\""; },
                        piece);
}

Status Database::VerifyLongValue(const TableDef& def, const ColumnDef& c, std::span<const uint8_t> cell) {
  auto column_label = [&] { return TableLabel(def) + ": column \"" + c.name + "\""; };
  // Only Memo chunks go through the text check; OLE chunks are followed and discarded.
  const bool memo = c.type() == ColumnType::kMemo;
  TextValidator text(version(), c.code_page ? c.code_page : text_code_page());
  JET_RETURN_IF_ERROR(VisitLongValue(*pager_, version(), cell, column_label, [&](std::span<const uint8_t> chunk) {
    if (memo) text.Add(chunk);
  }));
  if (memo) JET_RETURN_IF_ERROR(text.Finish().WithContext("column \"" + c.name + "\""));
  return Status::OK();
}

Result<std::vector<Value>> Database::DecodeRow(const TableDef& def, std::span<const uint8_t> row,
                                               bool read_long_values) {
  std::vector<UnreadLongValue> unread;
  // With UINT64_MAX nothing is left unread; unread is a scratch vector.
  return DecodeRow(def, row, read_long_values, UINT64_MAX, unread);
}

Result<std::vector<Value>> Database::DecodeRow(const TableDef& def, std::span<const uint8_t> row,
                                               bool read_long_values, uint64_t keep_up_to,
                                               std::vector<UnreadLongValue>& unread) {
  // Cleared first so the caller's list holds this row's cells only.
  unread.clear();
  JET_ASSIGN_OR_RETURN(RowLayout layout, ParseRowLayout(row, version(), def.var_column_count));
  std::vector<Value> values(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(row, layout, c));
    // A plain Boolean takes its value from LocateCell's bool_value even when no bytes are present,
    // so it is handled before the presence check.
    if (c.type() == ColumnType::kBoolean && !c.calculated()) {
      values[i] = cell.bool_value;
      continue;
    }
    // An absent cell keeps the default-constructed (null) Value.
    if (!cell.present) continue;
    auto bytes = row.subspan(cell.offset, cell.length);
    if (c.is_long_value()) {
      // An inline value needs at least the 12-byte reference with the inline kind; it is decoded
      // even when read_long_values is false, because there are no pages to follow.
      const bool in_row = bytes.size() >= kLongValueCellSize && (U32(bytes, 0) & kLongValueKindMask) == kLongValueInline;
      if (!read_long_values && !in_row) continue;
      // A value stored outside the row and longer than keep_up_to is checked and then listed by
      // its place in the row. Example: with 1 MiB as the limit, a 3 MiB Memo stays null and gets
      // an UnreadLongValue.
      if (!in_row && bytes.size() >= kLongValueCellSize && (U32(bytes, 0) & kLongValueLengthMask) > keep_up_to) {
        JET_RETURN_IF_ERROR(VerifyLongValue(def, c, bytes));
        unread.push_back({i, cell.offset, cell.length});
        continue;
      }
      JET_ASSIGN_OR_RETURN(auto contents, ReadLongValue(bytes, TableLabel(def) + ": column \"" + c.name + "\""));
      JET_ASSIGN_OR_RETURN(values[i], DecodeLongValueContents(c, contents, version(), text_code_page()));
    } else {
      JET_ASSIGN_OR_RETURN(values[i], DecodeCellValue(c, bytes, version(), text_code_page()));
    }
  }
  return values;
}

Status Database::VerifyRow(const TableDef& def, std::span<const uint8_t> row, const std::vector<bool>& wanted,
                           std::vector<Value>& values) {
  JET_ASSIGN_OR_RETURN(RowLayout layout, ParseRowLayout(row, version(), def.var_column_count));
  values.resize(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    // Columns past the end of `wanted` count as not wanted.
    const bool want = i < wanted.size() && wanted[i];
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(row, layout, c));
    if (c.type() == ColumnType::kBoolean && !c.calculated()) {
      if (want) values[i] = cell.bool_value;
      continue;
    }
    if (!cell.present) {
      if (want) values[i] = std::monostate();
      continue;
    }
    auto bytes = row.subspan(cell.offset, cell.length);
    auto column_label = [&] { return TableLabel(def) + ": column \"" + c.name + "\""; };
    // A calculated long value is checked whole: its text lies inside a wrapper.
    if (c.is_long_value() && (want || c.calculated())) {
      JET_ASSIGN_OR_RETURN(auto contents, ReadLongValue(bytes, column_label()));
      JET_ASSIGN_OR_RETURN(Value value, DecodeLongValueContents(c, contents, version(), text_code_page()));
      if (want) values[i] = std::move(value);
    } else if (c.is_long_value()) {
      JET_RETURN_IF_ERROR(VerifyLongValue(def, c, bytes));
    } else if (want) {
      // Into the value the row before left: its text's room is reused.
      JET_RETURN_IF_ERROR(DecodeCellValueInto(c, bytes, version(), text_code_page(), values[i]));
    } else if (c.type() == ColumnType::kText && !c.calculated()) {
      // Unwanted text is checked in place, without building a string value.
      TextValidator text(version(), c.code_page ? c.code_page : text_code_page());
      text.Add(bytes);
      JET_RETURN_IF_ERROR(text.Finish().WithContext("column \"" + c.name + "\""));
    } else if (c.type() != ColumnType::kBinary) {
      // Fixed-size values: only their length can be wrong; a type this
      // engine does not know fails here as in DecodeRow.
      JET_RETURN_IF_ERROR(DecodeCellValue(c, bytes, version(), text_code_page()).status());
    }
  }
  return Status::OK();
}

// Works as a resumable loop: it loads a page on demand, steps through its slots, skips deleted
// ones and follows overflow pointers. Every error is returned only after the position has moved
// past its cause, so the next call goes on.
Result<bool> RowCursor::Next() {
  const std::string& path = db_.path();
  const JetVersion v = db_.version();
  while (true) {
    if (!page_loaded_) {
      if (page_index_ >= pages_.size()) {
        if (pages_past_end_ == 0) return false;
        // exchange zeroes the count, so pages past the end are reported once and the following
        // call returns false.
        const uint64_t lost = std::exchange(pages_past_end_, 0);
        current_page_ = first_page_past_end_;
        return Status::Corruption(path + ": " + TableLabel(def_) + ": the usage map names " + std::to_string(lost) +
                                  " pages past the end of the file (" + std::to_string(db_.pager().page_count()) +
                                  " pages), the first " + std::to_string(first_page_past_end_) +
                                  ": the file is cut short or the map is damaged");
      }
      // A page that fails is skipped by the next call, so a caller that
      // collects errors (the check) can go on.
      uint32_t p = pages_[page_index_++];
      // Set before the read, so current_page() names the page an error came from.
      current_page_ = p;
      JET_ASSIGN_OR_RETURN(auto page, db_.pager().Read(p));
      // The page must start with the data page type and name this table's definition page as its
      // owner.
      if (page[0] != static_cast<uint8_t>(PageType::kData) || U32(page, PageLayout::kOwnerOffset) != def_.page) {
        // Its rows are lost (a page zeroed, overwritten or swapped away).
        return Status::Corruption(path + ": " + TableLabel(def_) + ": page " + std::to_string(p) +
                                  " of the table's usage map is not a data page of the table (type " +
                                  std::to_string(page[0]) + ", owner " + std::to_string(U32(page, PageLayout::kOwnerOffset)) +
                                  ")");
      }
      // Copied, because reading overflow rows and long values through the same Pager may evict
      // this page while its rows are still walked.
      page_buf_.assign(page.begin(), page.end());
      JET_ASSIGN_OR_RETURN(uint16_t count, DataPageRowCount(page_buf_, v, p, path));
      rows_on_page_ = count;
      row_index_ = 0;
      page_loaded_ = true;
    }
    // This page is exhausted, so the loop goes on to load the next one.
    if (row_index_ >= rows_on_page_) {
      page_loaded_ = false;
      continue;
    }
    uint32_t p = current_page_;
    uint32_t r = row_index_++;
    auto slot = DataPageSlot(page_buf_, v, p, r, path);
    // row_index_ has already advanced, so the next call starts at the following slot.
    if (!slot.ok()) return slot.status().WithContext(TableLabel(def_));
    if (slot->deleted()) continue;
    row_.pointer = {p, static_cast<uint16_t>(r)};
    // An overflow slot holds a pointer to the row's real bytes; data_pointer then differs from
    // pointer.
    if (slot->overflow()) {
      auto loc = db_.ReadRow(row_.pointer, TableLabel(def_));
      if (!loc.ok()) return loc.status();
      row_.data_pointer = loc->data_pointer;
      row_.offset = loc->offset;
      row_.bytes = std::move(loc->bytes);
    } else {
      row_.data_pointer = row_.pointer;
      row_.offset = slot->start;
      row_.bytes.assign(page_buf_.begin() + slot->start, page_buf_.begin() + slot->end);
    }
    // Cleared so a cursor with decode_values false yields no stale values.
    row_.values.clear();
    row_.unread_long_values.clear();
    if (options_.decode_values) {
      auto values = db_.DecodeRow(def_, row_.bytes, options_.read_long_values, options_.keep_long_values_up_to,
                                  row_.unread_long_values);
      if (!values.ok()) {
        // Long value errors already name the file; say it once, then the row.
        Status st = values.status();
        std::string msg = st.message();
        if (msg.rfind(path + ": ", 0) == 0) msg.erase(0, path.size() + 2);
        const std::string where = TableLabel(def_);
        std::string prefix = where + ": ";
        if (msg.rfind(prefix, 0) == 0) msg.erase(0, prefix.size());
        std::string full = path + ": " + where + ": " + RowLabel(row_.data_pointer) + ": " + msg;
        return st.WithMessage(full);
      }
      row_.values = std::move(values).value();
    }
    return true;
  }
}

}  // namespace jet
