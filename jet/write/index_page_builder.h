// Writes a whole index B-tree from its entries in ascending byte order:
// leaf pages packed as full as they go, all linked to their neighbours, then
// intermediate levels whose entries repeat the last entry of each child page
// followed by the child's page number, up to a single root page. Every child
// is listed in its parent (no page hangs off as a tail). Jet 4 pages
// share the common prefix of their entries; Jet 3 pages are not compressed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/format/page_layout.h"
#include "jet/util/result.h"
#include "jet/util/status.h"

namespace jet::writer {

// Receives each finished page with the number it was given.
using PageSink = std::function<Status(uint32_t page_number, std::span<const uint8_t> page)>;

// One index page from full entries (already in order). `level` is 0 for a
// leaf; intermediate entries end with the child page, big-endian.
std::vector<uint8_t> BuildIndexPage(const PageLayout& layout, uint32_t owner, uint8_t level,
                                    std::span<const std::vector<uint8_t>> entries, uint32_t prev, uint32_t next);

class IndexTreeBuilder {
 public:
  // Pages are numbered from `first_page` on, consecutively.
  IndexTreeBuilder(const PageLayout& layout, uint32_t owner, uint32_t first_page, PageSink sink);

  // Adds a leaf entry (key bytes and the big-endian row pointer). Entries must
  // come in strictly ascending byte order.
  Status Add(std::span<const uint8_t> entry);

  // Writes what is left; returns the root page.
  Result<uint32_t> Finish();

  // The page after the last one used.
  uint32_t next_page() const { return next_page_; }
  uint64_t entry_count() const { return entry_count_; }

  // Room for entries on one page.
  uint32_t capacity() const { return layout_.page_size - layout_.index_entries_offset(); }

 private:
  // Adds an entry to the leaf being filled, writing the leaf first when the
  // entry no longer fits.
  Status Append(std::span<const uint8_t> entry);
  Status FlushPage(bool more_follow);
  size_t EntriesOnPage(const std::vector<std::vector<uint8_t>>& entries, size_t from) const;

  PageLayout layout_;
  uint32_t owner_;
  PageSink sink_;
  // Entries of the page being filled: the first page_used_ of page_entries_
  // (the vectors are kept and reused, sparing an allocation per entry).
  std::vector<std::vector<uint8_t>> page_entries_;
  size_t page_used_ = 0;
  size_t page_total_ = 0;                           // sum of their sizes
  size_t page_prefix_ = 0;                          // common prefix of them all
  uint32_t page_number_ = 0;                        // of the page being filled
  uint32_t prev_page_ = 0;
  std::vector<std::vector<uint8_t>> parents_;       // entries for the level above
  std::vector<uint8_t> last_entry_;
  uint32_t next_page_;
  uint64_t entry_count_ = 0;
};

}  // namespace jet::writer
