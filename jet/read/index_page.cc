/*
 * Parses Jet index pages and walks an index's B-tree from its root, checking its structure along
 * the way. ParseIndexPageInto reads the header and cuts the entry area into entries using the
 * entry mask. It also restores the shared prefix that later entries omit and splits off each
 * entry's child and row pointers. TreeWalk visits pages depth-first, reusing one parsed page per
 * level, and checks bounds, loops, ownership, key order, uniform leaf depth and the leaf sibling
 * chain. Each leaf entry goes to the caller's visitor in key order, and the first failure, from
 * either the walk or the visitor, ends the walk.
 */
#include "jet/read/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "jet/format/limits.h"
#include "jet/util/bytes.h"

namespace jet {

namespace {

Status PageError(uint32_t page, const std::string& what) {
  return Status::Corruption("page " + std::to_string(page) + ": " + what);
}

}  // namespace

// Parses into a fresh IndexPage; the tree walk calls ParseIndexPageInto instead so it can reuse
// each level's buffers.
Result<IndexPage> ParseIndexPage(std::span<const uint8_t> page, uint32_t page_number, JetVersion version) {
  IndexPage out;
  JET_RETURN_IF_ERROR(ParseIndexPageInto(page, page_number, version, out));
  return out;
}

Status ParseIndexPageInto(std::span<const uint8_t> page, uint32_t page_number, JetVersion version, IndexPage& out) {
  const PageLayout layout = PageLayout::For(version);
  // Entries are cleared before any check, so a page that fails to parse leaves no entries from an
  // earlier page in `out`.
  out.entries.clear();
  out.entry_bytes.clear();
  if (page.size() != layout.page_size)
    return PageError(page_number, "is " + std::to_string(page.size()) + " bytes, expected " +
                                      std::to_string(layout.page_size));
  out.number = page_number;
  const uint8_t type = page[0];
  out.leaf = type == static_cast<uint8_t>(PageType::kIndexLeaf);
  if (!out.leaf && type != static_cast<uint8_t>(PageType::kIndexIntermediate))
    return PageError(page_number, "is not an index page (page type " + std::to_string(type) + ")");
  out.free_space = U16(page, 2);
  out.owner = U32(page, PageLayout::kOwnerOffset);
  out.prev = U32(page, layout.index_prev_offset());
  out.next = U32(page, layout.index_next_offset());
  out.tail = U32(page, layout.index_tail_offset());
  // The shared-prefix length is one byte wide in some versions and two in others, as the layout
  // says.
  out.prefix_len = layout.index_prefix_size() == 1 ? page[layout.index_prefix_offset()] : U16(page, layout.index_prefix_offset());
  out.level = page[layout.index_prefix_offset() + layout.index_prefix_size()];

  const uint32_t base = layout.index_entries_offset();
  const uint32_t area = layout.page_size - base;
  // The smallest entry is a row pointer plus at least one key byte, plus a child pointer on
  // intermediate pages.
  const uint32_t min_len = kIndexRowPointerSize + 1 + (out.leaf ? 0 : kIndexChildPointerSize);
  std::span<const uint8_t> prefix;
  uint32_t begin = 0;
  for (uint32_t byte = 0; byte < layout.index_mask_size(); ++byte) {
    uint8_t bits = page[layout.index_mask_offset() + byte];
    while (bits != 0) {
      // Each set bit marks the end offset, relative to `base`, of one entry, which starts where
      // the previous one ended. For example, 0x10 in mask byte 0 and 0x01 in byte 1 give entries
      // [0,4) and [4,8).
      const uint32_t end = byte * 8 + static_cast<uint32_t>(std::countr_zero(bits));  // entries end where a bit is set
      bits &= static_cast<uint8_t>(bits - 1);
      if (end > area)
        return PageError(page_number, "entry " + std::to_string(out.entries.size()) + " ends at offset " +
                                          std::to_string(base + end) + ", past the end of the page");
      if (end == begin)
        return PageError(page_number, "the entry mask marks an empty entry at offset " + std::to_string(base + begin));
      std::span<const uint8_t> raw = page.subspan(base + begin, end - begin);
      IndexPageEntry entry;
      entry.offset = static_cast<uint32_t>(out.entry_bytes.size());
      // The first entry is stored whole, and its first prefix_len bytes are the prefix. Every
      // later entry is stored without it, so it is prepended here. With prefix "ABC", a stored
      // "Dx" becomes "ABCDx". `prefix` points into `page`, so it stays valid for the whole loop.
      if (out.entries.empty()) {
        if (out.prefix_len > raw.size())
          return PageError(page_number, "shared prefix of " + std::to_string(out.prefix_len) +
                                            " bytes is longer than the first entry (" + std::to_string(raw.size()) +
                                            " bytes)");
        prefix = raw.first(out.prefix_len);
      } else {
        out.entry_bytes.insert(out.entry_bytes.end(), prefix.begin(), prefix.end());
      }
      out.entry_bytes.insert(out.entry_bytes.end(), raw.begin(), raw.end());
      entry.size = static_cast<uint32_t>(out.entry_bytes.size()) - entry.offset;
      if (entry.size < min_len)
        return PageError(page_number, "entry " + std::to_string(out.entries.size()) + " is " +
                                          std::to_string(entry.size) + " bytes, too short for a key and " +
                                          (out.leaf ? "a row pointer" : "row and child pointers"));
      // An intermediate entry ends in a big-endian child page number. It is read and then trimmed
      // off, so entry_bytes keeps only the key and row pointer.
      if (!out.leaf) {
        entry.size -= kIndexChildPointerSize;
        entry.child = U32BE(out.entry_bytes, entry.offset + entry.size);
        out.entry_bytes.resize(entry.offset + entry.size);
      }
      const uint8_t* rp = out.entry_bytes.data() + entry.offset + entry.size - kIndexRowPointerSize;
      // The row pointer is a 3-byte big-endian page number followed by a row byte. For example, 00
      // 01 02 05 gives page 258, row 5.
      entry.row.page = (static_cast<uint32_t>(rp[0]) << 16) | (static_cast<uint32_t>(rp[1]) << 8) | rp[2];
      entry.row.row = rp[3];
      out.entries.push_back(entry);
      begin = end;
    }
  }
  if (out.entries.empty() && out.prefix_len != 0)
    return PageError(page_number, "has a shared prefix of " + std::to_string(out.prefix_len) + " bytes but no entries");
  // The entries must end exactly where the free space begins. The sum is taken in 64 bits so a
  // large free_space cannot wrap around and match.
  if (static_cast<uint64_t>(base) + begin + out.free_space != layout.page_size)
    return PageError(page_number, "free space " + std::to_string(out.free_space) + " does not match the entries, which end at offset " +
                                      std::to_string(base + begin));
  return Status::OK();
}

namespace {

// Depth-first walk of one index that checks it page by page. It holds references to the caller's
// pager, index and visitor, so it must not outlive the WalkIndex call.
class TreeWalk {
 public:
  TreeWalk(Pager& pager, JetVersion version, const IndexRef& index, const IndexEntryVisitor& visit)
      : pager_(pager), version_(version), index_(index), visit_(visit), levels_(kMaxIndexDepth) {}

  Result<IndexWalkSummary> Run() {
    JET_RETURN_IF_ERROR(Visit(index_.root_page, 1, nullptr));
    // Only the last leaf reached has no leaf after it, so its right sibling must be 0.
    if (last_leaf_ != 0 && last_leaf_next_ != 0)
      return Error(last_leaf_, "the last leaf names page " + std::to_string(last_leaf_next_) + " as its right sibling");
    return std::move(summary_);
  }

 private:
  Status Error(uint32_t page, const std::string& what) const {
    return Status::Corruption(Where() + ": page " + std::to_string(page) + ": " + what);
  }
  std::string Where() const {
    return pager_.path() + ": table '" + index_.table + "', index '" + index_.index + "' (root page " +
           std::to_string(index_.root_page) + ")";
  }

  // `parent_key`: the intermediate entry that names this page (null for
  // the root and tail pages). Access writes it equal to the page's last
  // entry; we only hold it to what searching needs: no entry below it is
  // greater, and every entry after it is greater.
  Status Visit(uint32_t number, uint32_t depth, const std::span<const uint8_t>* parent_key) {
    // This check also keeps levels_[depth - 1] in range.
    if (depth > kMaxIndexDepth)
      return Error(number, "the tree is deeper than " + std::to_string(kMaxIndexDepth) + " levels");
    if (number == 0) return Error(number, "index page number 0 names the file header");
    if (number >= pager_.page_count())
      return Error(number, "index page number is outside the file (" + std::to_string(pager_.page_count()) +
                               " pages)");
    // Refusing a page seen before both reports a loop and guarantees the walk terminates.
    if (!seen_.insert(number).second) return Error(number, "is reached a second time (the tree has a loop)");
    summary_.pages.push_back(number);
    summary_.depth = std::max(summary_.depth, depth);

    auto bytes = pager_.Read(number);
    if (!bytes.ok()) return bytes.status().WithContext(Where());
    // One parsed page per level, reused from page to page.
    IndexPage& page = levels_[depth - 1];
    Status parsed = ParseIndexPageInto(*bytes, number, version_, page);
    if (!parsed.ok()) return parsed.WithContext(Where());
    // A table_page of 0 skips the ownership check.
    if (index_.table_page != 0 && page.owner != index_.table_page)
      return Error(number, "belongs to the table defined on page " + std::to_string(page.owner));

    if (parent_key != nullptr) {
      if (page.entries.empty()) return Error(number, "page without entries is named by the page above");
      // Equal keys pass this check, and so does a last entry smaller than the parent key.
      if (Less(*parent_key, page.bytes(page.entries.back())))
        return Error(number, "its last entry is greater than the entry that names it in the page above");
    }

    if (page.leaf) {
      JET_RETURN_IF_ERROR(VisitLeaf(page, depth));
    } else {
      // A page with no entries is allowed only if it has a tail child.
      if (page.entries.empty() && page.tail == 0) return Error(number, "intermediate page without entries");
      for (const IndexPageEntry& entry : page.entries) {
        const std::span<const uint8_t> key = page.bytes(entry);
        JET_RETURN_IF_ERROR(Visit(entry.child, depth + 1, &key));
        // The entries that follow must sort after this one, not only after
        // the last leaf entry seen.
        last_.assign(key.begin(), key.end());
        last_from_above_ = true;
      }
      if (page.tail != 0) JET_RETURN_IF_ERROR(Visit(page.tail, depth + 1, nullptr));
    }
    return Status::OK();
  }

  Status VisitLeaf(const IndexPage& page, uint32_t depth) {
    // The first leaf reached sets the level that every other leaf must share.
    if (leaf_depth_ == 0) leaf_depth_ = depth;
    if (depth != leaf_depth_)
      return Error(page.number, "leaf at level " + std::to_string(depth) + ", other leaves are at level " +
                                    std::to_string(leaf_depth_));
    // The leaves must form a doubly linked chain in walk order. Each leaf's prev names the leaf
    // visited before it (0 for the first), and that leaf's next names this one.
    if (page.prev != last_leaf_)
      return Error(page.number, "left sibling pointer names page " + std::to_string(page.prev) + ", expected " +
                                    std::to_string(last_leaf_));
    if (last_leaf_ != 0 && last_leaf_next_ != page.number)
      return Error(last_leaf_, "right sibling pointer names page " + std::to_string(last_leaf_next_) +
                                   ", expected " + std::to_string(page.number));
    last_leaf_ = page.number;
    last_leaf_next_ = page.next;
    for (size_t i = 0; i < page.entries.size(); ++i) {
      const auto& entry = page.entries[i];
      const std::span<const uint8_t> bytes = page.bytes(entry);
      // Keys must rise strictly across the whole walk, so a duplicate key is rejected. After an
      // intermediate entry, the next leaf entry must also exceed that intermediate key.
      if (have_last_ && !Less(last_, bytes))
        return Error(page.number, "entry " + std::to_string(i) + " is not greater than " +
                                      (last_from_above_ ? "the intermediate entry before it"
                                                        : "the entry before it"));
      last_.assign(bytes.begin(), bytes.end());
      have_last_ = true;
      last_from_above_ = false;
      ++summary_.entries;
      JET_RETURN_IF_ERROR(visit_(IndexEntry{page.key(entry), entry.row, page.number}));
    }
    return Status::OK();
  }

  Pager& pager_;
  JetVersion version_;
  const IndexRef& index_;
  const IndexEntryVisitor& visit_;
  std::unordered_set<uint32_t> seen_;
  IndexWalkSummary summary_;
  // Bytewise lexicographic order in which a proper prefix sorts first. For example, {01 02} < {01
  // 02 00} and {01 FF} < {02}. memcmp is skipped when either span is empty.
  static bool Less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
  }

  // Sized kMaxIndexDepth once, so references to its elements held up the recursion stay valid.
  std::vector<IndexPage> levels_;  // the page being walked at each level (never resized)

  std::vector<uint8_t> last_;  // the greatest entry passed so far
  bool have_last_ = false;
  bool last_from_above_ = false;  // last_ is an intermediate entry
  uint32_t leaf_depth_ = 0;
  uint32_t last_leaf_ = 0;
  uint32_t last_leaf_next_ = 0;
};

}  // namespace

// Each call builds a one-use TreeWalk, so no walk state carries over between calls.
Result<IndexWalkSummary> WalkIndex(Pager& pager, JetVersion version, const IndexRef& index,
                                   const IndexEntryVisitor& visit) {
  return TreeWalk(pager, version, index, visit).Run();
}

}  // namespace jet
