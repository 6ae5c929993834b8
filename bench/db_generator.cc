/*
 * Builds a benchmark Jet database by copying a template file page by page, listing new tables in
 * its catalog, then appending random rows, long values, index trees and usage maps for each table.
 * Generator::Run drives the steps in order: open the template, derive the page layout and
 * definition template, copy the pages, reserve one definition page per planned table, add the
 * catalog rows and rebuild the catalog indexes, then generate each table within a page budget.
 * Page numbers come from one counter, next_page_, and a page is written at its number times the
 * page size. Every writer must therefore take numbers from Allocate, or move the counter past the
 * pages it wrote itself. OpenPage holds a page being filled: EnsureRoom and Close write it out and
 * record its number in owned and free lists, which WriteMapRow later turns into usage map rows.
 * PageLongValues is the long value store that EncodeRow is handed for Memo and OLE cells, and
 * GenerateDatabase deletes the output file if any step fails.
 */
#include "bench/db_generator.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>

#include "bench/row_encoder.h"
#include "bench/table_def_writer.h"
#include "jet/format/data_page.h"
#include "jet//compact/compact_source.h"
#include "jet/write/data_page_builder.h"
#include "jet/read/database.h"
#include "jet/format/index_key.h"
#include "jet/format/long_value.h"
#include "jet/read/index_page.h"
#include "jet/write/index_page_builder.h"
#include "jet/util/bytes.h"
#include "jet/read/table_def_parser.h"
#include "jet/write/long_value_chain.h"
#include "jet/write/usage_map_builder.h"

namespace bench {
namespace {

using jet::Result;
using jet::Status;
using jet::Value;
using jet::writer::DataPageBuilder;
using jet::PageLayout;
using jet::PackRowPointer;
using jet::U16;

// Pages with at least this much room are listed in a free-space map (a
// tenth of the largest row, as Jet-compatible writers do).
uint32_t FreeSpaceThreshold(const PageLayout& L) { return (L.page_size - 36) / 10; }

// Index entries of one index, packed into one buffer (a large table has
// millions of them).
class EntryArena {
 public:
  // Appends the key and then the row pointer in big-endian order, so that byte-wise sorting puts
  // equal keys in pointer order. Each entry is recorded as offset << 16 | length; for example, a
  // 10-byte key added at offset 100 gives (100 << 16) | 14. The entry length must therefore fit in
  // 16 bits.
  void Add(std::span<const uint8_t> key, uint32_t row_pointer) {
    uint64_t at = bytes_.size();
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    bytes_.resize(bytes_.size() + 4);
    jet::Put32BE(bytes_, bytes_.size() - 4, row_pointer);
    spans_.push_back((at << 16) | (key.size() + 4));
  }
  size_t size() const { return spans_.size(); }
  // The returned view points into bytes_, so a later Add that grows the vector invalidates it.
  std::span<const uint8_t> At(size_t i) const {
    return std::span<const uint8_t>(bytes_).subspan(spans_[i] >> 16, spans_[i] & 0xFFFF);
  }
  // Only the packed spans move; the bytes stay where they are. The comparison runs over key plus
  // pointer, so a key that is a prefix of another sorts first.
  void Sort() {
    std::sort(spans_.begin(), spans_.end(), [this](uint64_t a, uint64_t b) {
      auto x = std::span<const uint8_t>(bytes_).subspan(a >> 16, a & 0xFFFF);
      auto y = std::span<const uint8_t>(bytes_).subspan(b >> 16, b & 0xFFFF);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    });
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> spans_;  // offset << 16 | length
};

// A page being filled, with the number it will be written under, and the
// row flags (deleted, overflow) to set in its offset table when it is done.
struct OpenPage {
  // Stays null until the first EnsureRoom, which also chooses between a data page and a long value
  // page.
  std::unique_ptr<DataPageBuilder> builder;
  // Allocated when the page is opened, so rows can be given pointers to this page before it is
  // written.
  uint32_t number = 0;
  // Pairs of slot and bits; Close ORs each bits value into that slot's offset table entry.
  std::vector<std::pair<uint32_t, uint16_t>> flags;
};

class Generator;

// Long values of one table: short ones stay in the row, up to a page they
// take one row of a long value page, longer ones a chain of full pages.
// Each Memo/OLE column gets long value pages of its own, listed in the
// column's maps, as Access keeps them.
class PageLongValues final : public LongValueStore {
 public:
  // Values of up to inline_limit bytes are kept inside the row's own cell.
  PageLongValues(Generator& g, size_t inline_limit) : g_(g), inline_limit_(inline_limit) {}
  Result<std::vector<uint8_t>> Store(const jet::ColumnDef& column, std::span<const uint8_t> data) override;
  // Writes a value of `length` bytes (more than a page) as a chain, the
  // first piece first, asking `fill` for its bytes piece by piece, in order;
  // returns the cell. `where` (if given) receives each piece's row pointer.
  using Fill = std::function<void(std::span<uint8_t> bytes)>;
  Result<std::vector<uint8_t>> StoreChain(const jet::ColumnDef& column, uint64_t length, const Fill& fill,
                                          std::vector<uint32_t>* where = nullptr);
  Status Finish();
  // Counts the values written outside the row, on pages or as chains; inline values are not
  // counted.
  uint64_t stored = 0;
  // Cells written beforehand (by StoreChain), by column number: the next
  // Store for that column returns it whatever data it is given.
  std::map<uint16_t, std::vector<uint8_t>> preset;

  // used collects every page written for the column; free only receives pages that Close found
  // with enough free space left.
  struct ColumnPages {
    OpenPage open;
    std::vector<uint32_t> used, free;
  };
  // By column number.
  std::map<uint16_t, ColumnPages> columns;

 private:
  // The generator supplies page numbers and writes, so it must outlive this store.
  Generator& g_;
  size_t inline_limit_;
};

class Generator {
 public:
  // The engine is seeded from the options, so the same seed gives the same sequence of random
  // choices.
  Generator(jet::Env& env, const GeneratorOptions& o) : env_(env), o_(o), rng_(o.seed) {}
  Status Run(GeneratorReport* report);

  const PageLayout& layout() const { return L_; }
  // Pages are numbered in allocation order, which is not the order in which they are written.
  uint32_t Allocate() { return next_page_++; }
  uint32_t next_page() const { return next_page_; }
  // The page number is widened to 64 bits before the multiply, so large page numbers cannot
  // overflow the file offset.
  Status WritePage(uint32_t number, std::span<const uint8_t> bytes) {
    return out_->Write(static_cast<uint64_t>(number) * L_.page_size, bytes);
  }
  // Makes room for a row of `size` on `p`, writing the page first when full.
  Status EnsureRoom(OpenPage& p, size_t size, bool long_values, uint32_t owner, std::vector<uint32_t>* owned,
                    std::vector<uint32_t>* free);
  Status Close(OpenPage& p, std::vector<uint32_t>* owned, std::vector<uint32_t>* free);

 private:
  // page is the table's definition page (also its catalog Id); share is the fraction of the
  // remaining page room the table may use.
  struct PlannedTable {
    std::string name;
    uint32_t page = 0;
    double share = 0;
    bool dropped = false;
    bool large = false;  // the table of large values
  };

  Status CopyTemplate();
  Status AddCatalogRows(const std::vector<PlannedTable>& tables);
  Status GenerateTable(const PlannedTable& t, uint64_t budget_pages, GeneratedTable* out);
  // The rows of the table of large values: `large_values` rows, none deleted or moved.
  Status StoreLargeValues(const jet::TableDef& def, int64_t id, PageLongValues& lv, GeneratedTable* out);
  void FillLargeText(std::span<uint8_t> bytes, uint64_t at, uint64_t length);
  // Takes the list by value because it is sorted in place.
  Result<uint32_t> WriteMapRow(std::vector<uint32_t> pages);
  // Returns this generator's own copy of a template page, so that several edits to one page
  // accumulate before it is written.
  Result<std::vector<uint8_t>*> PatchedPage(uint32_t page);
  std::vector<Value> RandomRow(int64_t id, bool jet3);
  std::u16string RandomText(size_t len);

  jet::Env& env_;
  GeneratorOptions o_;
  std::mt19937_64 rng_;
  PageLayout L_;
  std::unique_ptr<jet::Database> tpl_;
  std::unique_ptr<jet::WritableFile> out_;
  uint32_t next_page_ = 0;
  DefinitionTemplate def_tpl_;
  // Pages of usage map rows.
  OpenPage maps_;
  std::map<uint32_t, std::vector<uint8_t>> patched_;  // template pages changed in place
  std::vector<uint8_t> text_;  // FillLargeText: the word being written
  // The index of the next byte of text_ to hand out; when it reaches text_.size(), a new word is
  // chosen.
  size_t text_next_ = 0;
};

// Returns without writing when no page was ever opened or nothing was added, so an unused OpenPage
// costs no page.
Status Generator::Close(OpenPage& p, std::vector<uint32_t>* owned, std::vector<uint32_t>* free) {
  if (!p.builder || p.builder->empty()) return Status::OK();
  std::vector<uint8_t> page = p.builder->page();
  for (auto [slot, flag] : p.flags) {
    // Each slot has a 2-byte offset table entry after the header; slot 3, for example, sits at
    // data_header_size() + 6.
    size_t at = L_.data_header_size() + 2 * slot;
    jet::Put16(page, at, U16(page, at) | flag);
  }
  p.flags.clear();
  JET_RETURN_IF_ERROR(WritePage(p.number, page));
  if (owned) owned->push_back(p.number);
  if (free && p.builder->free_space() >= FreeSpaceThreshold(L_)) free->push_back(p.number);
  // The builder is reused for the next page; the caller must give it a new number, as EnsureRoom
  // does.
  p.builder->Reset();
  return Status::OK();
}

// On the first call, creates the builder and allocates its page number. If the row does not fit,
// the full page is written and the builder continues under a newly allocated number.
Status Generator::EnsureRoom(OpenPage& p, size_t size, bool long_values, uint32_t owner, std::vector<uint32_t>* owned,
                             std::vector<uint32_t>* free) {
  if (!p.builder) {
    p.builder = std::make_unique<DataPageBuilder>(long_values ? DataPageBuilder::MakeLongValuePage(L_)
                                                              : DataPageBuilder(L_, owner));
    p.number = Allocate();
  }
  if (p.builder->Fits(size)) return Status::OK();
  // An empty page that still cannot take the row means the row exceeds a page, and starting a
  // fresh page would not help.
  if (p.builder->empty()) return Status::InvalidArgument("a row of " + std::to_string(size) + " bytes does not fit a page");
  JET_RETURN_IF_ERROR(Close(p, owned, free));
  p.number = Allocate();
  return Status::OK();
}

Result<std::vector<uint8_t>> PageLongValues::Store(const jet::ColumnDef& column, std::span<const uint8_t> data) {
  const PageLayout& L = g_.layout();
  ColumnPages& cp = columns[column.number];
  OpenPage& lv_ = cp.open;
  std::vector<uint32_t>* used = &cp.used;
  std::vector<uint32_t>* free = &cp.free;
  // A preset cell is taken once and erased, and the data argument is ignored; StoreLargeValues
  // relies on this to pass placeholder values through EncodeRow.
  if (auto it = preset.find(column.number); it != preset.end()) {
    std::vector<uint8_t> cell = std::move(it->second);
    preset.erase(it);
    return cell;
  }
  // A 12-byte header: a length word with flag bits, a row pointer, and zeros after that.
  std::vector<uint8_t> cell(12, 0);
  const uint32_t length = static_cast<uint32_t>(data.size());
  // With the limit of 64 used by GenerateTable, a 20-byte value gives a 32-byte cell: the header,
  // whose first word is 20 with the inline flag, followed by the data.
  if (data.size() <= inline_limit_) {
    jet::Put32(cell, 0, length | 0x80000000u);
    cell.insert(cell.end(), data.begin(), data.end());
    return cell;
  }
  ++stored;
  // Fits one row of a long value page: the cell keeps only the length, a different flag and the
  // row pointer.
  if (data.size() <= L.max_long_value_row()) {
    JET_RETURN_IF_ERROR(g_.EnsureRoom(lv_, data.size(), true, 0, used, free));
    uint32_t slot = lv_.builder->Add(data);
    jet::Put32(cell, 0, length | 0x40000000u);
    jet::Put32(cell, 4, PackRowPointer(lv_.number, slot));
    return cell;
  }
  // A chain: each piece starts with the pointer to the next. The last piece
  // goes first (onto the open page), then the full pieces backwards, each on
  // a page of its own, so that every piece knows where the next one is.
  const size_t piece = L.max_long_value_row() - 4;
  // Each piece carries a 4-byte next pointer. With a max_long_value_row of 4000, the piece size is
  // 3996, so 10000 bytes give 3 pieces, and the last one starts at 7992 and holds 2008 bytes.
  const size_t count = (data.size() + piece - 1) / piece;
  const size_t last_at = (count - 1) * piece;
  // The last piece's next pointer is left zero, which ends the chain.
  std::vector<uint8_t> row(4, 0);
  row.insert(row.end(), data.begin() + static_cast<std::ptrdiff_t>(last_at), data.end());
  JET_RETURN_IF_ERROR(g_.EnsureRoom(lv_, row.size(), true, 0, used, free));
  uint32_t next = PackRowPointer(lv_.number, lv_.builder->Add(row));
  // Runs i from count - 2 down to 0. Each full piece is written at once on a freshly allocated
  // page, in slot 0, and is listed in used but never in free.
  for (size_t i = count - 1; i-- > 0;) {
    DataPageBuilder full = DataPageBuilder::MakeLongValuePage(L);
    row.assign(4, 0);
    jet::Put32(row, 0, next);
    row.insert(row.end(), data.begin() + static_cast<std::ptrdiff_t>(i * piece),
               data.begin() + static_cast<std::ptrdiff_t>((i + 1) * piece));
    if (!full.Fits(row.size())) return Status::InvalidArgument("long value piece does not fit a page");
    full.Add(row);
    uint32_t page = g_.Allocate();
    JET_RETURN_IF_ERROR(g_.WritePage(page, full.page()));
    if (used) used->push_back(page);
    next = PackRowPointer(page, 0);
  }
  // A chain cell has no flag bits in its length word and points at the first piece.
  jet::Put32(cell, 0, length);
  jet::Put32(cell, 4, next);
  return cell;
}

Result<std::vector<uint8_t>> PageLongValues::StoreChain(const jet::ColumnDef& column, uint64_t length,
                                                        const Fill& fill, std::vector<uint32_t>* where) {
  const PageLayout& L = g_.layout();
  // Lengths that fit one row, or that exceed the mask of the cell's length field, are refused.
  if (length <= L.max_long_value_row() || length > jet::kLongValueLengthMask)
    return Status::InvalidArgument("a chained long value of " + std::to_string(length) + " bytes");
  ColumnPages& cp = columns[column.number];
  OpenPage& lv = cp.open;
  ++stored;
  // As compaction places a chain: where every piece lands is worked out from
  // the length first, so that each piece can name the next one as it is written.
  const jet::writer::LongValueChainPlan plan =
      jet::writer::PlanLongValueChain(L, length, lv.builder.get(), lv.number, g_.next_page());
  const size_t count = plan.count();
  auto piece_size = [&](size_t i) { return plan.PieceSize(i); };
  const std::vector<uint32_t>& where_to = plan.where_to;
  std::vector<uint8_t> row;
  for (size_t i = 0; i < count; ++i) {
    // Every piece except the last gets the pointer to the next one; the last piece's pointer stays
    // zero.
    row.assign(4 + piece_size(i), 0);
    if (i + 1 < count) jet::Put32(row, 0, where_to[i + 1]);
    // fill is called once per piece and in piece order, so a filler can track its position across
    // calls.
    fill(std::span<uint8_t>(row).subspan(4));
    JET_RETURN_IF_ERROR(g_.EnsureRoom(lv, row.size(), true, 0, &cp.used, &cp.free));
    uint32_t slot = lv.builder->Add(row);
    if (PackRowPointer(lv.number, slot) != where_to[i]) return Status::Corruption("long value placement went wrong");
  }
  if (where) *where = where_to;
  std::vector<uint8_t> cell(12, 0);
  jet::Put32(cell, 0, static_cast<uint32_t>(length));
  jet::Put32(cell, 4, where_to[0]);
  return cell;
}

Status PageLongValues::Finish() {
  // Writes each column's last open page, adding it to that column's used and free lists.
  for (auto& [number, cp] : columns)
    JET_RETURN_IF_ERROR(g_.Close(cp.open, &cp.used, &cp.free));
  return Status::OK();
}

// Copies the template pages unchanged under the same numbers, and moves the counter past them so
// that new pages follow. Patched pages are written again later and replace these copies.
Status Generator::CopyTemplate() {
  jet::Pager& pager = tpl_->pager();
  for (uint32_t p = 0; p < pager.page_count(); ++p) {
    JET_ASSIGN_OR_RETURN(auto page, pager.Read(p));
    JET_RETURN_IF_ERROR(WritePage(p, page));
  }
  next_page_ = pager.page_count();
  return Status::OK();
}

Result<std::vector<uint8_t>*> Generator::PatchedPage(uint32_t page) {
  auto it = patched_.find(page);
  if (it != patched_.end()) return &it->second;
  JET_ASSIGN_OR_RETURN(auto bytes, tpl_->pager().ReadCopy(page));
  // std::map keeps its nodes in place, so the returned pointer stays valid while other pages are
  // added.
  return &patched_.emplace(page, std::move(bytes)).first->second;
}

// Rewrites a usage map row of the template in place (same length).
Status RewriteMapRow(const PageLayout& L, std::vector<uint8_t>& page, uint32_t row, const std::vector<uint32_t>& pages,
                     const std::string& what) {
  // The new map is written over the old row's bytes without moving anything else on the page, so
  // it must fit the row's existing size.
  JET_ASSIGN_OR_RETURN(auto slot, jet::DataPageSlot(page, L.version, 0, row, what));
  uint32_t size = slot.size();
  if (!jet::writer::FitsInlineMap(pages, size))
    return Status::NotSupported(what + ": the template's usage map row cannot name the new pages");
  auto bytes = jet::writer::BuildInlineMap(pages, size);
  std::copy(bytes.begin(), bytes.end(), page.begin() + static_cast<std::ptrdiff_t>(slot.start));
  return Status::OK();
}

// Adds one catalog row per table that is not dropped, on a new page, and appends that page to the
// catalog's usage map. It then rebuilds each catalog index from the template's entries plus the
// new rows, and rewrites the catalog definition with the new roots and row count.
Status Generator::AddCatalogRows(const std::vector<PlannedTable>& tables) {
  const jet::TableDef& cat = tpl_->catalog_def();
  const auto& header = tpl_->header();
  // A table row of the template to model the new ones on: a user table if
  // there is one, else a system table.
  std::vector<std::vector<Value>> proto_candidates;
  std::vector<Value> proto;
  {
    JET_ASSIGN_OR_RETURN(auto cursor, tpl_->OpenRows(cat, jet::RowCursorOptions{true, false}));
    const jet::ColumnDef* type_col = cat.FindColumn("Type");
    const jet::ColumnDef* flags_col = cat.FindColumn("Flags");
    if (!type_col || !flags_col || !cat.FindColumn("Id") || !cat.FindColumn("Name"))
      return Status::NotSupported(o_.template_path + ": MSysObjects lacks Id, Name, Type or Flags");
    // Turns a column pointer into its position in the row's value vector.
    auto pos = [&](const jet::ColumnDef* c) { return static_cast<size_t>(c - cat.columns.data()); };
    bool have_user = false;
    while (true) {
      JET_ASSIGN_OR_RETURN(bool more, cursor->Next());
      if (!more) break;
      const auto& v = cursor->row().values;
      const int64_t* type = std::get_if<int64_t>(&v[pos(type_col)]);
      const int64_t* flags = std::get_if<int64_t>(&v[pos(flags_col)]);
      // Only the low 15 bits of Type are compared, so bits above them do not stop a row from
      // counting as a table.
      if (!type || (*type & 0x7FFF) != jet::kObjectTypeTable) continue;
      // A row counts as a user table when its Flags has none of the bits in the mask; a missing
      // Flags value counts as not a user table.
      bool user = flags && (static_cast<uint32_t>(*flags) & 0x80000002u) == 0;
      // Takes the first table row found and replaces it once with the first user table, if one
      // appears later.
      if (proto.empty() || (user && !have_user)) {
        proto = v;
        have_user = have_user || user;
      }
    }
    if (proto.empty()) return Status::NotSupported(o_.template_path + ": the catalog lists no table to model rows on");
  }
  auto set = [&](const char* name, Value v) {
    if (const jet::ColumnDef* c = cat.FindColumn(name)) proto[static_cast<size_t>(c - cat.columns.data())] = std::move(v);
  };
  // Long value columns are emptied so the encoded row needs no long value store; EncodeRow is
  // given nullptr.
  for (size_t i = 0; i < cat.columns.size(); ++i)
    if (cat.columns[i].is_long_value()) proto[i] = std::monostate{};
  set("Flags", int64_t{0});
  set("Type", int64_t{jet::kObjectTypeTable});

  // The new rows, on a page of their own.
  DataPageBuilder page(L_, cat.page);
  const uint32_t page_number = Allocate();
  std::vector<std::pair<uint32_t, std::vector<Value>>> added;
  for (const auto& t : tables) {
    if (t.dropped) continue;
    // set writes into proto, and v then copies proto again, so each row carries its own table's Id
    // and Name.
    std::vector<Value> v = proto;
    set("Id", int64_t{t.page});
    set("Name", std::u16string(t.name.begin(), t.name.end()));
    v = proto;
    JET_ASSIGN_OR_RETURN(auto row, EncodeRow(cat, v, nullptr));
    // All new catalog rows must share this one page.
    if (!page.Fits(row.size())) return Status::NotSupported("too many tables for one catalog page");
    uint32_t slot = page.Add(row);
    added.emplace_back(PackRowPointer(page_number, slot), std::move(v));
  }
  JET_RETURN_IF_ERROR(WritePage(page_number, page.page()));

  // The catalog's own usage map gains the page.
  JET_ASSIGN_OR_RETURN(auto used, tpl_->ReadUsageMap(cat.used_pages, "MSysObjects"));
  std::vector<uint32_t> pages = used.pages();
  pages.push_back(page_number);
  std::sort(pages.begin(), pages.end());
  {
    JET_ASSIGN_OR_RETURN(auto* p, PatchedPage(cat.used_pages.page));
    JET_RETURN_IF_ERROR(RewriteMapRow(L_, *p, cat.used_pages.row, pages, "MSysObjects"));
  }

  // Its indexes, rebuilt with the template's entries and the new rows'.
  jet::compact::Source src(tpl_->pager(), L_);
  JET_ASSIGN_OR_RETURN(auto raw, src.ReadTable(cat.page, "MSysObjects"));
  for (size_t i = 0; i < cat.real_indexes.size(); ++i) {
    const jet::RealIndex& ri = cat.real_indexes[i];
    EntryArena entries;
    jet::IndexRef ref{"MSysObjects", "index " + std::to_string(i), cat.page, ri.first_page};
    // Collects the template's existing entries for this index, with their row pointers in stored
    // form.
    JET_RETURN_IF_ERROR(jet::WalkIndex(tpl_->pager(), header.version, ref, [&](const jet::IndexEntry& e) -> Status {
                          entries.Add(e.key, e.row.ToStored());
                          return Status::OK();
                        }).status());
    JET_ASSIGN_OR_RETURN(auto cols, jet::KeyColumnsOf(cat, ri, header.sort_order, header.sort_order_version, header.code_page));
    for (const auto& [pointer, values] : added) {
      std::vector<Value> kv;
      bool all_null = true;
      for (const auto& ic : ri.columns) {
        const jet::ColumnDef* c = cat.ColumnByNumber(ic.column_number);
        kv.push_back(values[static_cast<size_t>(c - cat.columns.data())]);
        all_null &= jet::IsNull(kv.back());
      }
      // A row whose key columns are all null gets no entry in an index that ignores nulls.
      if (all_null && ri.ignore_nulls()) continue;
      JET_ASSIGN_OR_RETURN(auto key, jet::EncodeIndexKey(cols, kv));
      entries.Add(key, pointer);
    }
    entries.Sort();
    // The tree writes its own pages starting at next_page_, and its next_page is copied back so
    // that Allocate does not hand those numbers out again.
    const uint32_t first = next_page_;
    jet::writer::IndexTreeBuilder tree(L_, cat.page, first,
                                       [this](uint32_t n, std::span<const uint8_t> p) { return WritePage(n, p); });
    for (size_t k = 0; k < entries.size(); ++k) JET_RETURN_IF_ERROR(tree.Add(entries.At(k)));
    JET_ASSIGN_OR_RETURN(uint32_t root, tree.Finish());
    next_page_ = tree.next_page();
    // The index pages form one contiguous run, first up to next_page_ - 1, so the usage map lists
    // exactly that range.
    std::vector<uint32_t> index_pages(next_page_ - first);
    std::iota(index_pages.begin(), index_pages.end(), first);
    if (!ri.usage_map.is_null()) {
      JET_ASSIGN_OR_RETURN(auto* p, PatchedPage(ri.usage_map.page));
      JET_RETURN_IF_ERROR(RewriteMapRow(L_, *p, ri.usage_map.row, index_pages, "MSysObjects index"));
    }
    // Finds where this index's first-page field lies within the raw definition pages, and stores
    // the new root there.
    auto [pi, at] = raw.Locate(raw.positions.real_indexes[i].first_page_at);
    if (pi >= raw.raw.size() || at + 4 > raw.raw[pi].size()) return Status::Corruption("catalog index root outside its page");
    jet::Put32(raw.raw[pi], at, root);
  }
  // The row count (the first page holds it).
  jet::Put32(raw.raw[0], L_.tdef_row_count_offset(), cat.row_count + static_cast<uint32_t>(added.size()));
  // A definition page that is also patched would have two different images, so that case is
  // refused.
  for (size_t k = 0; k < raw.def.pages.size(); ++k) {
    auto it = patched_.find(raw.def.pages[k]);
    if (it != patched_.end()) return Status::NotSupported("a usage map row on the catalog's definition page");
    JET_RETURN_IF_ERROR(WritePage(raw.def.pages[k], raw.raw[k]));
  }
  // Patched template pages go last, replacing the copies made by CopyTemplate.
  for (const auto& [number, bytes] : patched_) JET_RETURN_IF_ERROR(WritePage(number, bytes));
  return Status::OK();
}

// Encodes a set of pages as an inline map when it fits the row size; otherwise it allocates and
// writes one bitmap page per reference slot. The row is then appended to the shared map page, and
// its row pointer is returned.
Result<uint32_t> Generator::WriteMapRow(std::vector<uint32_t> pages) {
  std::sort(pages.begin(), pages.end());
  const uint32_t row_size = L_.usage_map_row_size();
  std::vector<uint8_t> row;
  if (jet::writer::FitsInlineMap(pages, row_size)) {
    row = jet::writer::BuildInlineMap(pages, row_size);
  } else {
    auto slots = jet::writer::ReferenceMapSlots(L_, pages);
    if (slots.back() >= jet::writer::ReferenceMapCapacity(row_size))
      return Status::NotSupported("a usage map too large for its row");
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < slots.size(); ++i) numbers.push_back(Allocate());
    auto image = jet::writer::BuildReferenceMap(L_, pages, slots, numbers, row_size);
    for (size_t i = 0; i < numbers.size(); ++i) JET_RETURN_IF_ERROR(WritePage(numbers[i], image.bitmap_pages[i]));
    row = std::move(image.row);
  }
  JET_RETURN_IF_ERROR(EnsureRoom(maps_, row.size(), false, 0, nullptr, nullptr));
  uint32_t slot = maps_.builder->Add(row);
  return PackRowPointer(maps_.number, slot);
}

// Joins random words, each followed by a digit, with spaces, and cuts the result to len. With len
// 7, "Lager3 Kunde5" becomes "Lager3 ", and its trailing space becomes 'x', so the text never ends
// in a space.
std::u16string Generator::RandomText(size_t len) {
  static const char* kWords[] = {"Lager", "Kunde", "Auftrag", "Rechnung", "Posten", "Menge", "Preis", "Lieferung",
                                 "Nord", "Sued", "alpha", "beta", "gamma", "delta", "Zahlung", "Termin"};
  std::u16string s;
  while (s.size() < len) {
    if (!s.empty()) s.push_back(u' ');
    const char* w = kWords[rng_() % (sizeof(kWords) / sizeof(kWords[0]))];
    while (*w) s.push_back(static_cast<char16_t>(*w++));
    s += static_cast<char16_t>(u'0' + rng_() % 10);
  }
  s.resize(len);
  while (!s.empty() && s.back() == u' ') s.back() = u'x';
  return s;
}

// Returns six values in TableShape's column order. A value left default-constructed stays empty,
// which is how a column is left null or absent.
std::vector<Value> Generator::RandomRow(int64_t id, bool jet3) {
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; };
  auto between = [&](size_t lo, size_t hi) { return lo + static_cast<size_t>(rng_() % (hi - lo + 1)); };
  std::vector<Value> v(6);
  v[0] = id;
  v[1] = static_cast<int64_t>(rng_() % 100000);
  // A date serial: the base plus up to 8999 whole days, plus a random fraction of a day in 1/86400
  // steps.
  v[2] = jet::DateTime{36526.0 + static_cast<double>(rng_() % 9000) + static_cast<double>(rng_() % 86400) / 86400.0};
  if (!chance(0.03)) v[3] = RandomText(between(3, 40));
  // Memo: absent, short (kept in the row), up to a page, or several pages.
  double m = std::uniform_real_distribution<double>(0, 1)(rng_);
  if (m < 0.35) {
  } else if (m < 0.75) {
    v[4] = RandomText(between(5, 30));
  } else if (m < 0.97) {
    v[4] = RandomText(between(100, jet3 ? 1800 : 1500));
  } else {
    v[4] = RandomText(between(3000, 12000));
  }
  // The OLE value is absent 85% of the time, 8 to 1500 random bytes 13%, and 5000 to 30000 bytes
  // 2%.
  double b = std::uniform_real_distribution<double>(0, 1)(rng_);
  if (b < 0.85) {
  } else if (b < 0.98) {
    std::vector<uint8_t> d(between(8, 1500));
    for (auto& x : d) x = static_cast<uint8_t>(rng_());
    v[5] = jet::Bytes{std::move(d)};
  } else {
    std::vector<uint8_t> d(between(5000, 30000));
    for (auto& x : d) x = static_cast<uint8_t>(rng_());
    v[5] = jet::Bytes{std::move(d)};
  }
  return v;
}

// Text for a large Memo as Jet stores it, produced piece by piece: words,
// now and then a character beyond ASCII (Jet 4: "ä" in a one-byte run, "€"
// and a character outside the BMP, a surrogate pair, in two-byte runs of the
// compressed form; Jet 3: "ä" in Windows-1252), ending inside no character.
void Generator::FillLargeText(std::span<uint8_t> bytes, uint64_t at, uint64_t length) {
  static const char* kWords[] = {"Vertrag", "Anlage", "Seite", "Kapitel", "Absatz", "Lager", "Kunde", "Text"};
  // text_ and text_next_ persist between calls, so a word cut at the end of one piece continues at
  // the start of the next.
  for (uint8_t& b : bytes) {
    if (text_next_ == text_.size()) {
      text_.clear();
      text_next_ = 0;
      // at is the absolute position in the value, so left counts the bytes still to produce.
      const uint64_t left = length - at;
      const uint64_t r = rng_() % 64;
      if (L_.jet4() && at == 0) {
        text_ = {0xFF, 0xFE};
      } else if (left < 16) {
        text_ = {'x'};
      } else if (r == 0) {
        text_ = {0xE4};
      } else if (r == 1 && L_.jet4()) {
        text_ = {0x00, 0xAC, 0x20, 0x00};
      } else if (r == 2 && L_.jet4()) {
        text_ = {0x00, 0x3D, 0xD8, 0x01, 0xDE, 0x00};
      } else {
        for (const char* w = kWords[rng_() % std::size(kWords)]; *w; ++w) text_.push_back(static_cast<uint8_t>(*w));
        text_.push_back(r < 8 ? '\n' : ' ');
      }
    }
    b = text_[text_next_++];
    ++at;
  }
}

// Writes the Memo and OLE chains for one row and leaves their cells in lv.preset, where the next
// Store for each column picks them up while EncodeRow encodes the row.
Status Generator::StoreLargeValues(const jet::TableDef& def, int64_t id, PageLongValues& lv, GeneratedTable* out) {
  const jet::ColumnDef& memo = def.columns[4];
  const jet::ColumnDef& ole = def.columns[5];
  // Lengths differ from row to row, Base64's last group included.
  const uint64_t extra = static_cast<uint64_t>(id - 1);
  // For id 3, extra is 2: the Memo gets 2 extra bytes and the OLE value gets 2 * 1048577 = 2097154
  // extra bytes.
  const uint64_t memo_bytes = o_.large_value_bytes / 4 + extra;
  const uint64_t ole_bytes = o_.large_value_bytes + extra * ((1u << 20) + 1);
  uint64_t at = 0;
  // Resets the word buffer so that each Memo starts on a new word, and its first byte sees at ==
  // 0.
  text_.clear();
  text_next_ = 0;
  std::vector<uint32_t> where;
  JET_ASSIGN_OR_RETURN(lv.preset[memo.number], lv.StoreChain(memo, memo_bytes, [&](std::span<uint8_t> bytes) {
                         FillLargeText(bytes, at, memo_bytes);
                         at += bytes.size();
                       }, &where));
  // Only the first row sets these; each records the page of the middle piece of that row's chain.
  if (out->memo_page == 0) out->memo_page = jet::RowPointer::FromStored(where[where.size() / 2]).page;
  JET_ASSIGN_OR_RETURN(lv.preset[ole.number], lv.StoreChain(ole, ole_bytes, [&](std::span<uint8_t> bytes) {
                         size_t i = 0;
                         // Fills 8 bytes per random draw, then the remaining 0 to 7 bytes one draw
                         // each.
                         for (; i + 8 <= bytes.size(); i += 8) {
                           const uint64_t r = rng_();
                           std::memcpy(bytes.data() + i, &r, 8);
                         }
                         for (; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(rng_());
                       }, &where));
  if (out->long_value_page == 0) out->long_value_page = jet::RowPointer::FromStored(where[where.size() / 2]).page;
  return Status::OK();
}

// Six columns, with a 100-wide text column on Jet 4 and 50 on Jet 3, and four single-column
// indexes, the first a unique, required key on ID. GenerateTable assigns roots and maps to
// shape.indexes by their position in def.real_indexes, so the two lists are used in the same
// order.
NewTable TableShape(const PageLayout& L) {
  NewTable t;
  t.columns = {
      {"ID", jet::ColumnType::kLong, 4, true},
      {"Menge", jet::ColumnType::kLong, 4, true},
      {"Erstellt", jet::ColumnType::kDateTime, 8, true},
      {"Bezeichnung", jet::ColumnType::kText, static_cast<uint16_t>(L.jet4() ? 100 : 50), false},
      {"Notiz", jet::ColumnType::kMemo, 0, false},
      {"Anhang", jet::ColumnType::kOle, 0, false},
  };
  t.indexes = {
      {"PrimaryKey", {0}, true, jet::kIndexUnique | jet::kIndexRequired, 0, 0},
      {"Menge", {1}, false, 0, 0, 0},
      {"Erstellt", {2}, false, 0, 0, 0},
      {"Bezeichnung", {3}, false, 0, 0, 0},
  };
  return t;
}

Status Generator::GenerateTable(const PlannedTable& pt, uint64_t budget_pages, GeneratedTable* out) {
  const auto& header = tpl_->header();
  const bool jet3 = !L_.jet4();
  out->name = pt.name;
  NewTable shape = TableShape(L_);
  // The definition as the readers will parse it (pointers are filled in at the end).
  JET_ASSIGN_OR_RETURN(auto draft, BuildTableDefPage(L_, def_tpl_, shape));
  JET_ASSIGN_OR_RETURN(jet::TableDef def, jet::ParseTableDef(draft, L_.version, header.code_page, pt.name));
  std::vector<std::vector<jet::IndexKeyColumn>> key_cols;
  for (const auto& ri : def.real_indexes) {
    JET_ASSIGN_OR_RETURN(auto cols, jet::KeyColumnsOf(def, ri, header.sort_order, header.sort_order_version, header.code_page));
    key_cols.push_back(std::move(cols));
  }
  std::vector<EntryArena> entries(def.real_indexes.size());
  std::vector<uint32_t> owned, free;
  OpenPage data, spill;
  PageLongValues lv(*this, 64);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; };

  const uint32_t start = next_page_;
  int64_t id = 0;
  std::vector<uint8_t> key;
  // The budget counts every page allocated since start, including long value, spill, bitmap and
  // map pages, so the last row can overshoot it. The table of large values stops after
  // o_.large_values rows instead.
  while (pt.large ? id < static_cast<int64_t>(o_.large_values) : next_page_ - start < budget_pages) {
    std::vector<Value> values = RandomRow(++id, jet3);
    if (pt.large) {
      // The Memo and OLE cells are written beforehand; the row takes them.
      JET_RETURN_IF_ERROR(StoreLargeValues(def, id, lv, out));
      // Store ignores these bytes and returns the preset cells.
      values[4] = std::u16string(u"x");
      values[5] = jet::Bytes{{0}};
    }
    JET_ASSIGN_OR_RETURN(auto row, EncodeRow(def, values, &lv));
    // A deleted row takes up page space but gets no index entry and is not counted as live.
    if (!pt.large && chance(o_.deleted_share)) {
      // Written and then deleted: the bytes stay, the slot is marked.
      JET_RETURN_IF_ERROR(EnsureRoom(data, row.size(), false, pt.page, &owned, &free));
      uint32_t slot = data.builder->Add(row);
      // Access marks a deleted row with both flag bits.
      data.flags.emplace_back(slot, jet::kRowDeletedFlag | jet::kRowOverflowFlag);
      ++out->deleted_rows;
      continue;
    }
    uint32_t pointer = 0;
    // The moved row's bytes go to a separate spill page, and the data page keeps a 4-byte stub
    // pointing at them. Index entries point at the stub.
    if (!pt.large && chance(o_.overflow_share)) {
      // The row grew and moved: its slot keeps a pointer to where it lives now.
      JET_RETURN_IF_ERROR(EnsureRoom(spill, row.size(), false, pt.page, &owned, &free));
      uint32_t target_slot = spill.builder->Add(row);
      // As Access does: the stub carries the overflow bit, the row it points
      // at the deleted bit alone (page scans skip it, lookups follow the stub).
      spill.flags.emplace_back(target_slot, jet::kRowDeletedFlag);
      std::vector<uint8_t> stub(4);
      jet::Put32(stub, 0, PackRowPointer(spill.number, target_slot));
      JET_RETURN_IF_ERROR(EnsureRoom(data, stub.size(), false, pt.page, &owned, &free));
      uint32_t slot = data.builder->Add(stub);
      data.flags.emplace_back(slot, jet::kRowOverflowFlag);
      pointer = PackRowPointer(data.number, slot);
      ++out->overflow_rows;
    } else {
      JET_RETURN_IF_ERROR(EnsureRoom(data, row.size(), false, pt.page, &owned, &free));
      pointer = PackRowPointer(data.number, data.builder->Add(row));
    }
    ++out->live_rows;
    // Keys are built from the row's values in the index's column order, and paired with the row
    // pointer, or with the stub's pointer for a moved row.
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      const auto& ri = def.real_indexes[i];
      std::vector<Value> kv;
      bool all_null = true;
      for (const auto& ic : ri.columns) {
        const jet::ColumnDef* c = def.ColumnByNumber(ic.column_number);
        kv.push_back(values[static_cast<size_t>(c - def.columns.data())]);
        all_null &= jet::IsNull(kv.back());
      }
      if (all_null && ri.ignore_nulls()) continue;
      JET_ASSIGN_OR_RETURN(key, jet::EncodeIndexKey(key_cols[i], kv));
      entries[i].Add(key, pointer);
    }
  }
  // Writes the last data and spill pages, then the long value pages, so the owned and free lists
  // are complete before their maps are written.
  JET_RETURN_IF_ERROR(Close(data, &owned, &free));
  JET_RETURN_IF_ERROR(Close(spill, &owned, &free));
  JET_RETURN_IF_ERROR(lv.Finish());
  out->long_values = lv.stored;

  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Sort();
    const uint32_t first = next_page_;
    jet::writer::IndexTreeBuilder tree(L_, pt.page, first,
                                       [this](uint32_t n, std::span<const uint8_t> p) { return WritePage(n, p); });
    for (size_t k = 0; k < entries[i].size(); ++k) JET_RETURN_IF_ERROR(tree.Add(entries[i].At(k)));
    // Each index tree takes its pages from next_page_ onwards; its root goes into the shape, and
    // its page run becomes that index's usage map.
    JET_ASSIGN_OR_RETURN(shape.indexes[i].root, tree.Finish());
    next_page_ = tree.next_page();
    // The report gives the first page of the second index, the one on Menge.
    if (i == 1) out->first_index_page = first;
    std::vector<uint32_t> pages(next_page_ - first);
    std::iota(pages.begin(), pages.end(), first);
    JET_ASSIGN_OR_RETURN(shape.indexes[i].usage_map, WriteMapRow(pages));
  }
  // Every long value column gets used and free map rows, written empty when no value went to
  // pages.
  for (const auto& c : def.columns) {
    if (!c.is_long_value()) continue;
    NewColumnMaps m;
    m.column = c.number;
    auto it = lv.columns.find(c.number);
    std::vector<uint32_t> none;
    JET_ASSIGN_OR_RETURN(m.used, WriteMapRow(it == lv.columns.end() ? none : it->second.used));
    JET_ASSIGN_OR_RETURN(m.free, WriteMapRow(it == lv.columns.end() ? none : it->second.free));
    shape.column_maps.push_back(m);
  }
  JET_ASSIGN_OR_RETURN(shape.owned_map, WriteMapRow(owned));
  JET_ASSIGN_OR_RETURN(shape.free_map, WriteMapRow(free));
  shape.rows = static_cast<uint32_t>(out->live_rows);
  JET_ASSIGN_OR_RETURN(auto final_page, BuildTableDefPage(L_, def_tpl_, shape));
  // A dropped table still uses its pages and maps, but its definition page is written as zeros,
  // and AddCatalogRows gave it no catalog row.
  if (pt.dropped) {
    // Dropped: the definition is gone, its pages are left behind.
    std::fill(final_page.begin(), final_page.end(), 0);
  }
  return WritePage(pt.page, final_page);
}

// The order matters: the layout and definition template must come from the template before any
// page is copied, and definition pages are allocated before AddCatalogRows so that each catalog
// row can carry its table's page as Id.
Status Generator::Run(GeneratorReport* report) {
  JET_ASSIGN_OR_RETURN(tpl_, jet::Database::Open(env_, o_.template_path));
  const auto& header = tpl_->header();
  if (header.pages_encrypted) return Status::NotSupported(o_.template_path + ": encrypted templates are not supported");
  L_ = PageLayout::For(header.version);
  {
    std::vector<uint32_t> pages;
    JET_ASSIGN_OR_RETURN(auto def, jet::ReadTableDefBytes(tpl_->pager(), tpl_->catalog_def().page, pages));
    JET_ASSIGN_OR_RETURN(def_tpl_, TemplateFrom(L_, def, tpl_->catalog_def()));
  }
  JET_ASSIGN_OR_RETURN(out_, env_.CreateExclusive(o_.out_path));
  JET_RETURN_IF_ERROR(CopyTemplate());

  // Each entry gives a name, a definition page (filled in later), a share of the room and the
  // dropped flag; only AlteImporte is dropped.
  std::vector<PlannedTable> tables = {
      {"Auftraege", 0, 0.45, false},
      {"Kunden", 0, 0.25, false},
      {"Dokumente", 0, 0.18, false},
      {"AlteImporte", 0, 0.07, true},
  };
  // The large-value table is placed before the dropped one; its share of 0 does not matter because
  // its row count ends its loop.
  if (o_.large_values > 0) tables.insert(tables.end() - 1, {"Archiv", 0, 0, false, true});
  for (auto& t : tables) t.page = Allocate();
  JET_RETURN_IF_ERROR(AddCatalogRows(tables));

  // The target is at least 64 pages past the current end. For example, 8192000 bytes at 4096 per
  // page gives 2000 pages; with next_page_ at 100, room is 1900 and Auftraege gets a budget of
  // 855.
  const uint64_t target_pages = std::max<uint64_t>(o_.target_bytes / L_.page_size, next_page_ + 64);
  const uint64_t room = target_pages - next_page_;
  for (const auto& t : tables) {
    GeneratedTable g;
    // Each table gets at least 4 pages, even with a tiny share.
    uint64_t budget = std::max<uint64_t>(4, static_cast<uint64_t>(static_cast<double>(room) * t.share));
    JET_RETURN_IF_ERROR(GenerateTable(t, budget, &g));
    if (report) report->tables.push_back(g);
  }
  // The map page is closed only after every table has written its map rows into it.
  JET_RETURN_IF_ERROR(Close(maps_, nullptr, nullptr));
  JET_RETURN_IF_ERROR(out_->Sync());
  JET_RETURN_IF_ERROR(out_->Close());
  if (report) {
    report->pages = next_page_;
    report->page_size = L_.page_size;
    report->version = L_.version;
  }
  return Status::OK();
}

}  // namespace

Status GenerateDatabase(jet::Env& env, const GeneratorOptions& options, GeneratorReport* report) {
  Generator g(env, options);
  Status s = g.Run(report);
  // A failed run removes any partial output, and the Delete result is ignored so the original
  // error is returned.
  if (!s.ok() && env.Exists(options.out_path)) (void)env.Delete(options.out_path);
  return s;
}

}  // namespace bench
