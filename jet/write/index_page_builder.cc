/*
 * Writes an index B-tree bottom-up. Add checks each entry's size and ascending order, and Append
 * packs entries into the current leaf while tracking the Jet 4 shared prefix. FlushPage hands a
 * full leaf to the sink and keeps a parent entry: its last entry followed by its page number.
 * Finish flushes the last leaf, then lays out each upper level with EntriesOnPage before writing
 * it, so sibling links can stop at parent boundaries. Leaves take consecutive numbers from
 * first_page, and each level above follows.
 */
#include "jet/write/index_page_builder.h"

#include <algorithm>
#include <string>

#include "jet/util/bytes.h"

namespace jet::writer {

namespace {

size_t CommonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

std::vector<uint8_t> BuildIndexPage(const PageLayout& layout, uint32_t owner, uint8_t level,
                                    std::span<const std::vector<uint8_t>> entries, uint32_t prev, uint32_t next) {
  std::vector<uint8_t> page(layout.page_size, 0);
  page[0] = static_cast<uint8_t>(level == 0 ? PageType::kIndexLeaf : PageType::kIndexIntermediate);
  page[1] = 0x01;
  Put32(page, 4, owner);
  Put32(page, layout.index_prev_offset(), prev);
  Put32(page, layout.index_next_offset(), next);
  // Every child is listed in the entries, so no page hangs off as a tail.
  Put32(page, layout.index_tail_offset(), 0);

  size_t prefix = 0;
  // Entries are sorted, so the prefix the first and last share is shared by every entry between
  // them. The cap keeps at least one byte of each entry unshared. For example, "abc1" and "abc9"
  // give a prefix of 3.
  if (layout.jet4() && entries.size() > 1) {
    prefix = CommonPrefix(entries.front(), entries.back());
    for (const auto& e : entries) prefix = std::min(prefix, e.size() - 1);
  }
  const uint32_t prefix_at = layout.index_prefix_offset();
  if (layout.jet4()) {
    Put16(page, prefix_at, static_cast<uint32_t>(prefix));
    page[prefix_at + 2] = level;
  } else {
    page[prefix_at] = 0;
    page[prefix_at + 1] = level;
  }

  const uint32_t mask_at = layout.index_mask_offset();
  uint32_t at = layout.index_entries_offset();
  size_t end = 0;  // entry bytes so far, relative to the first entry
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // The first entry is stored whole; later entries drop the shared prefix.
    size_t skip = i == 0 ? 0 : prefix;
    std::copy(e.begin() + static_cast<std::ptrdiff_t>(skip), e.end(), page.begin() + at + end);
    end += e.size() - skip;
    // A mask bit marks where each entry ends, counted from the first entry's start. For example,
    // entries of 6 and then 3 stored bytes set bits 6 and 9, the second being bit 1 of mask byte
    // 1.
    page[mask_at + end / 8] |= static_cast<uint8_t>(1u << (end % 8));
  }
  // The free space field counts the bytes after the last entry.
  Put16(page, 2, static_cast<uint32_t>(layout.page_size - at - end));
  return page;
}

IndexTreeBuilder::IndexTreeBuilder(const PageLayout& layout, uint32_t owner, uint32_t first_page, PageSink sink)
    : layout_(layout), owner_(owner), sink_(std::move(sink)), page_number_(first_page), next_page_(first_page + 1) {}

Status IndexTreeBuilder::Add(std::span<const uint8_t> entry) {
  // Rejects entries under 5 bytes and any entry that would fill a whole page on its own.
  if (entry.size() < 5 || entry.size() >= capacity())
    return Status::InvalidArgument("index entry of " + std::to_string(entry.size()) + " bytes");
  // The strict comparison also rejects duplicates; entry_count_ here is the zero-based position of
  // the offending entry.
  if (!last_entry_.empty() &&
      !std::lexicographical_compare(last_entry_.begin(), last_entry_.end(), entry.begin(), entry.end()))
    return Status::Corruption("index entries out of order at entry " + std::to_string(entry_count_));
  last_entry_.assign(entry.begin(), entry.end());
  ++entry_count_;
  return Append(entry);
}

Status IndexTreeBuilder::Append(std::span<const uint8_t> entry) {
  if (page_used_ > 0) {
    size_t prefix = 0;
    if (layout_.jet4()) {
      // The page's prefix can only shrink. It is the least of the old prefix, the new entry's
      // common prefix with the page's first entry, and one byte short of the new entry.
      prefix = std::min({page_prefix_, CommonPrefix(page_entries_.front(), entry), entry.size() - 1});
    }
    size_t n = page_used_ + 1;
    // Every entry but the first drops the prefix. For example, two entries totalling 20 bytes plus
    // a new 10-byte one with prefix 6 need 30 - 2*6 = 18 bytes.
    size_t size = page_total_ + entry.size() - (n - 1) * prefix;
    if (size > capacity()) {
      // Writing the leaf resets page_used_ to 0, so the lines below start a new page holding this
      // entry.
      JET_RETURN_IF_ERROR(FlushPage(/*more_follow=*/true));
    } else {
      page_prefix_ = prefix;
    }
  }
  // A lone entry's prefix is its whole length, so the next Append's minimum is set by the real
  // common prefix.
  if (page_used_ == 0) page_prefix_ = entry.size();
  if (page_used_ == page_entries_.size()) page_entries_.emplace_back();
  page_entries_[page_used_++].assign(entry.begin(), entry.end());
  page_total_ += entry.size();
  return Status::OK();
}

Status IndexTreeBuilder::FlushPage(bool more_follow) {
  // The following leaf will take next_page_; 0 ends the chain.
  uint32_t next = more_follow ? next_page_ : 0;
  std::span<const std::vector<uint8_t>> entries(page_entries_.data(), page_used_);
  auto page = BuildIndexPage(layout_, owner_, /*level=*/0, entries, prev_page_, next);
  JET_RETURN_IF_ERROR(sink_(page_number_, page));
  // The parent entry: this page's last entry, then this page's number.
  std::vector<uint8_t> parent = entries.back();
  parent.resize(parent.size() + 4);
  Put32BE(parent, parent.size() - 4, page_number_);
  parents_.push_back(std::move(parent));
  page_used_ = 0;
  page_total_ = 0;
  prev_page_ = page_number_;
  // The last leaf keeps its number in page_number_, so Finish can return it when it is the only
  // leaf.
  if (more_follow) page_number_ = next_page_++;
  return Status::OK();
}

// How many of `entries` (from `from` on) go on one page, filled the way the
// leaf level is filled.
size_t IndexTreeBuilder::EntriesOnPage(const std::vector<std::vector<uint8_t>>& entries, size_t from) const {
  // Mirrors Append's arithmetic so intermediate pages fill like leaves. The count is at least 1
  // when any entry remains, because the first entry is always taken.
  size_t total = 0, prefix = 0, n = 0;
  for (size_t i = from; i < entries.size(); ++i, ++n) {
    const auto& e = entries[i];
    if (n == 0) {
      prefix = e.size();
      total = e.size();
      continue;
    }
    size_t p = layout_.jet4() ? std::min({prefix, CommonPrefix(entries[from], e), e.size() - 1}) : 0;
    if (total + e.size() - n * p > capacity()) break;
    prefix = p;
    total += e.size();
  }
  return n;
}

Result<uint32_t> IndexTreeBuilder::Finish() {
  // An empty index is a single empty leaf.
  if (page_used_ == 0 && parents_.empty()) {
    auto page = BuildIndexPage(layout_, owner_, 0, {}, 0, 0);
    JET_RETURN_IF_ERROR(sink_(page_number_, page));
    return page_number_;
  }
  JET_RETURN_IF_ERROR(FlushPage(/*more_follow=*/false));
  // The levels above the leaves. Unlike the leaves, intermediate pages link
  // only to neighbours under the same parent, as Jet-compatible writers leave
  // them; so a level is written once the level above it is laid out.
  std::vector<std::vector<uint8_t>> entries = std::move(parents_);
  parents_.clear();
  // Only one leaf was written, so it is the root, and page_number_ still names it.
  if (entries.size() == 1) return page_number_;  // the single leaf is the root
  // Parent entries are 4 bytes longer than the leaf entries they copy, so they can overflow where
  // the leaves did not.
  for (const auto& e : entries)
    if (e.size() >= capacity()) return Status::InvalidArgument("index entry too long for an intermediate page");
  std::vector<size_t> sizes;  // entries per page of the level being laid out
  for (size_t at = 0; at < entries.size();) {
    sizes.push_back(EntriesOnPage(entries, at));
    at += sizes.back();
  }
  for (uint8_t level = 1;; ++level) {
    // level is 8 bits wide; the loop stops before it would wrap.
    if (level == 255) return Status::Corruption("index tree too deep");
    // This level's pages are numbered after every page used so far.
    const uint32_t first = next_page_;
    next_page_ += static_cast<uint32_t>(sizes.size());
    // The level above: one entry per page of this one.
    std::vector<std::vector<uint8_t>> above;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      at += sizes[i];
      // The child's last entry loses its trailing 4-byte page number and gains the child's own
      // number.
      std::vector<uint8_t> parent(entries[at - 1].begin(), entries[at - 1].end() - 4);
      parent.resize(parent.size() + 4);
      Put32BE(parent, parent.size() - 4, first + static_cast<uint32_t>(i));
      above.push_back(std::move(parent));
    }
    std::vector<size_t> above_sizes;
    std::vector<size_t> parent_of(sizes.size(), 0);
    // The level above is split into pages here only to learn which children share a parent. A
    // single-page level is the root, and nothing is split.
    for (size_t k = 0; k < above.size() && sizes.size() > 1;) {
      size_t n = EntriesOnPage(above, k);
      for (size_t j = k; j < k + n; ++j) parent_of[j] = above_sizes.size();
      above_sizes.push_back(n);
      k += n;
    }
    at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::span<const std::vector<uint8_t>> page_entries(entries.data() + at, sizes[i]);
      at += sizes[i];
      // Links join only siblings under the same parent. For example, with parent_of {0,0,1}, page
      // 1 links back to page 0 but not forward to page 2.
      uint32_t prev = i > 0 && parent_of[i - 1] == parent_of[i] ? first + static_cast<uint32_t>(i) - 1 : 0;
      uint32_t next = i + 1 < sizes.size() && parent_of[i + 1] == parent_of[i] ? first + static_cast<uint32_t>(i) + 1 : 0;
      auto page = BuildIndexPage(layout_, owner_, level, page_entries, prev, next);
      JET_RETURN_IF_ERROR(sink_(first + static_cast<uint32_t>(i), page));
    }
    // A level of one page is the root.
    if (sizes.size() == 1) return first;
    entries = std::move(above);
    sizes = std::move(above_sizes);
  }
}

}  // namespace jet::writer
