/*
 * Builds a copy of a table that is `copies` times larger. It first reads the table through
 * compact::Source to find the pages of its usage map that are its own data pages. It then appends
 * copies of those pages to the file and rebuilds each index after them, pointing the definition's
 * first-page field at the new root. Last, it replaces the usage map row with a reference map over
 * the old and new pages, whose bitmap pages are appended after the index pages. `next` carries the
 * next free page number through all three steps, so they must run in this order.
 */
#include "inflate.h"

#include <fstream>
#include <memory>
#include <vector>

#include "jet/format/data_page.h"
#include "jet//compact/compact_catalog.h"
#include "jet/compact/compact_source.h"
#include "jet/io/env.h"
#include "jet/write/index_page_builder.h"
#include "jet/util/bytes.h"
#include "jet/write/usage_map_builder.h"

namespace compacttest {

using jet::Status;
namespace w = jet::writer;

Status InflateTable(const std::string& path, const std::string& table, uint32_t copies) {
  JET_ASSIGN_OR_RETURN(auto file, jet::Env::Default().OpenForRead(path));
  std::vector<uint8_t> head(0x100);
  JET_RETURN_IF_ERROR(file->Read(0, head));
  const auto L = jet::PageLayout::For(head[0x14] ? jet::JetVersion::kJet4 : jet::JetVersion::kJet3);
  jet::Pager pager(*file, L.page_size);
  jet::compact::Source src(pager, L);
  JET_ASSIGN_OR_RETURN(auto catalog, jet::compact::ReadCatalog(src));
  uint32_t tdef = 0;
  for (const auto& t : catalog.tables)
    if (t.name == table) tdef = t.page;
  if (!tdef) return Status::NotFound(table);
  JET_ASSIGN_OR_RETURN(auto t, src.ReadTable(tdef, table));
  const uint32_t owned_map = t.def.used_pages.ToStored();
  JET_ASSIGN_OR_RETURN(auto owned, src.MapPages(owned_map, table));
  std::vector<uint32_t> data;
  for (uint32_t p : owned) {
    JET_ASSIGN_OR_RETURN(auto page, pager.Read(p));
    // A mapped page counts as a data page of the table only if its type byte is 1 and the owner
    // field at offset 4 names this table's definition page.
    if (page[0] == 0x01 && jet::U32(page, 4) == tdef) data.push_back(p);
  }
  if (data.empty()) return Status::InvalidArgument(table + " has no data pages");

  JET_ASSIGN_OR_RETURN(auto out, jet::Env::Default().OpenForWrite(path));
  uint32_t next = pager.page_count();
  // Copy k of data page i goes to base + k * data.size() + i.
  const uint32_t base = next;
  // Copy k of data page i lands on page base + k * data.size() + i. For example, with data pages
  // {10, 12} and base 50, copy 0 takes pages 50 and 51 and copy 1 takes pages 52 and 53.
  for (uint32_t k = 0; k < copies; ++k)
    for (uint32_t p : data) {
      JET_ASSIGN_OR_RETURN(auto page, pager.ReadCopy(p));
      JET_RETURN_IF_ERROR(out->Write(uint64_t{next++} * L.page_size, page));
    }
  // Maps a row pointer (page << 8 | slot) to the same slot in copy k, since each copy is byte for
  // byte its source page. Example: 0x0C03 (page 12, slot 3) with k = 1 becomes page 53, so 0x3503.
  // It returns 0 for a page outside `data`.
  auto moved = [&](uint32_t ptr, uint32_t k) -> uint32_t {
    uint32_t page = ptr >> 8;
    for (size_t i = 0; i < data.size(); ++i)
      if (data[i] == page) return ((base + k * static_cast<uint32_t>(data.size()) + static_cast<uint32_t>(i)) << 8) | (ptr & 0xFF);
    return 0;
  };

  // Indexes: every entry once for the original row and once per copy. Runs
  // of equal keys are repeated copy by copy, which keeps the byte order.
  for (size_t i = 0; i < t.def.real_indexes.size(); ++i) {
    const auto& ri = t.def.real_indexes[i];
    std::vector<std::vector<uint8_t>> run;
    w::IndexTreeBuilder tree(L, tdef, next, [&](uint32_t n, std::span<const uint8_t> p) {
      return out->Write(uint64_t{n} * L.page_size, p);
    });
    // The originals of a run go in first, then each copy in rising k. Copy pages lie above the
    // originals and rise with k, and the pointer is the entry's big-endian tail, so every entry of
    // the run stays in ascending byte order.
    auto flush = [&]() -> Status {
      for (const auto& e : run) JET_RETURN_IF_ERROR(tree.Add(e));
      for (uint32_t k = 0; k < copies; ++k)
        for (auto e : run) {
          uint32_t ptr = moved(jet::U32BE(e, e.size() - 4), k);
          if (!ptr) return Status::InvalidArgument("an index entry points outside the table's data pages");
          jet::Put32BE(e, e.size() - 4, ptr);
          JET_RETURN_IF_ERROR(tree.Add(e));
        }
      run.clear();
      return Status::OK();
    };
    JET_RETURN_IF_ERROR(src.ForEachIndexEntry({table, "index", tdef, ri.first_page}, [&](std::span<const uint8_t> e) -> Status {
      // A run is ended by the first entry whose bytes before the 4-byte row pointer differ, so a
      // run holds exactly the entries with equal keys.
      if (!run.empty() && !std::equal(run.back().begin(), run.back().end() - 4, e.begin(), e.end() - 4)) JET_RETURN_IF_ERROR(flush());
      run.emplace_back(e.begin(), e.end());
      return Status::OK();
    }));
    JET_RETURN_IF_ERROR(flush());
    JET_ASSIGN_OR_RETURN(uint32_t root, tree.Finish());
    next = tree.next_page();
    // Locate turns the offset of this index's first-page field within the definition into a
    // definition page index and an offset on that page.
    auto [pi, off] = t.Locate(t.positions.real_indexes[i].first_page_at);
    std::vector<uint8_t> b(4);
    jet::Put32(b, 0, root);
    JET_RETURN_IF_ERROR(out->Write(uint64_t{t.def.pages[pi]} * L.page_size + off, b));
  }

  // The table's usage map: a reference map in place of the old row.
  std::vector<uint32_t> pages = owned;
  for (uint32_t p = base; p < base + copies * data.size(); ++p) pages.push_back(p);
  JET_ASSIGN_OR_RETURN(auto map_page, pager.ReadCopy(jet::PointerPage(owned_map)));
  JET_ASSIGN_OR_RETURN(auto slot, jet::DataPageSlot(map_page, L.version, jet::PointerPage(owned_map), jet::PointerRow(owned_map), path));
  auto slots = w::ReferenceMapSlots(L, pages);
  // The new map must fit in the old row's bytes; otherwise the function fails before any bitmap
  // page is written.
  if (slots.back() >= w::ReferenceMapCapacity(slot.size()))
    return Status::InvalidArgument("too many copies for the map row");
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < slots.size(); ++i) numbers.push_back(next++);
  auto image = w::BuildReferenceMap(L, pages, slots, numbers, slot.size());
  for (size_t i = 0; i < numbers.size(); ++i)
    JET_RETURN_IF_ERROR(out->Write(uint64_t{numbers[i]} * L.page_size, image.bitmap_pages[i]));
  // The row is overwritten where the old one lay, at slot.start on the same page, so no row
  // offsets move.
  JET_RETURN_IF_ERROR(out->Write(uint64_t{jet::PointerPage(owned_map)} * L.page_size + slot.start, image.row));
  return out->Close();
}

}  // namespace compacttest
