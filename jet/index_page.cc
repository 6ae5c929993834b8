/*
 * Parses single index pages and walks whole index trees. ParseIndexPage checks the page type and
 * reads the header at version-specific offsets. It rebuilds each entry from the entry mask and the
 * shared prefix, and splits off its row pointer and, on intermediate pages, its child pointer.
 * TreeWalk goes depth-first from the root, visiting each intermediate page's children in entry
 * order and then its tail page. Along the way it checks bounds, loops, owner, ordering and the
 * leaf sibling chain, and hands every leaf entry to the visitor in index order.
 */
#include "jet/index_page.h"

#include <algorithm>
#include <unordered_set>

namespace jet {

namespace {

uint16_t Le16(std::span<const uint8_t> p, uint32_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }

uint32_t Le32(std::span<const uint8_t> p, uint32_t at) {
  return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
         (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// Child pointers are stored big-endian, unlike the little-endian header fields.
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

Status PageError(uint32_t page, const std::string& what) {
  return Status::Corruption("page " + std::to_string(page) + ": " + what);
}

}  // namespace

IndexPageLayout IndexPageLayoutOf(JetVersion version) {
  if (version == JetVersion::kJet3) {
    return IndexPageLayout{kJet3PageSize, 4, 8, 12, 16, 20, 1, 22, 226};
  }
  // Jet 4 has 4 more header bytes before the sibling pointers, and a wider
  // prefix length.
  return IndexPageLayout{kJet4PageSize, 4, 12, 16, 20, 24, 2, 27, 453};
}

Result<IndexPage> ParseIndexPage(std::span<const uint8_t> page, uint32_t page_number, JetVersion version) {
  const IndexPageLayout layout = IndexPageLayoutOf(version);
  if (page.size() != layout.page_size)
    return PageError(page_number, "is " + std::to_string(page.size()) + " bytes, expected " +
                                      std::to_string(layout.page_size));
  IndexPage out;
  out.number = page_number;
  const uint8_t type = page[0];
  if (type == static_cast<uint8_t>(PageType::kIndexLeaf)) {
    out.leaf = true;
  } else if (type != static_cast<uint8_t>(PageType::kIndexIntermediate)) {
    return PageError(page_number, "is not an index page (page type " + std::to_string(type) + ")");
  }
  // Checked at the end against where the entries actually stop.
  out.free_space = Le16(page, 2);
  out.owner = Le32(page, layout.owner_offset);
  out.prev = Le32(page, layout.prev_offset);
  out.next = Le32(page, layout.next_offset);
  out.tail = Le32(page, layout.tail_offset);
  out.prefix_len = layout.prefix_len_size == 1 ? page[layout.prefix_len_offset] : Le16(page, layout.prefix_len_offset);
  // The level byte directly follows the prefix length field; nothing here checks it.
  out.level = page[layout.prefix_len_offset + layout.prefix_len_size];

  const uint32_t base = layout.entries_offset();
  const uint32_t area = layout.page_size - base;
  // The shortest valid entry holds one key byte, a row pointer and, on intermediate pages, a child
  // pointer.
  const uint32_t min_len = kIndexRowPointerSize + 1 + (out.leaf ? 0 : kIndexChildPointerSize);
  std::span<const uint8_t> prefix;
  uint32_t begin = 0;
  // Entries lie back to back from base, and each set mask bit marks where one ends. For example,
  // bits 10 and 25 give entries [0,10) and [10,25).
  for (uint32_t bit = 0; bit < layout.mask_size * 8; ++bit) {
    if ((page[layout.mask_offset + bit / 8] & (1u << (bit % 8))) == 0) continue;
    const uint32_t end = bit;  // entries end where a bit is set
    if (end > area)
      return PageError(page_number, "entry " + std::to_string(out.entries.size()) + " ends at offset " +
                                        std::to_string(base + end) + ", past the end of the page");
    if (end == begin) return PageError(page_number, "the entry mask marks an empty entry at offset " +
                                                        std::to_string(base + begin));
    std::span<const uint8_t> raw = page.subspan(base + begin, end - begin);
    IndexPageEntry entry;
    if (out.entries.empty()) {
      if (out.prefix_len > raw.size())
        return PageError(page_number, "shared prefix of " + std::to_string(out.prefix_len) +
                                          " bytes is longer than the first entry (" + std::to_string(raw.size()) +
                                          " bytes)");
      // Only the first entry stores the shared prefix in full, so later entries get it prepended
      // on the next line.
      prefix = raw.first(out.prefix_len);
    } else {
      entry.bytes.assign(prefix.begin(), prefix.end());
    }
    entry.bytes.insert(entry.bytes.end(), raw.begin(), raw.end());
    if (entry.bytes.size() < min_len)
      return PageError(page_number, "entry " + std::to_string(out.entries.size()) + " is " +
                                        std::to_string(entry.bytes.size()) + " bytes, too short for a key and " +
                                        (out.leaf ? "a row pointer" : "row and child pointers"));
    if (!out.leaf) {
      entry.child = Be32(entry.bytes.data() + entry.bytes.size() - kIndexChildPointerSize);
      entry.bytes.resize(entry.bytes.size() - kIndexChildPointerSize);
    }
    const uint8_t* rp = entry.bytes.data() + entry.bytes.size() - kIndexRowPointerSize;
    // The row pointer is a 3-byte big-endian page number followed by a 1-byte row index.
    entry.row.page = (static_cast<uint32_t>(rp[0]) << 16) | (static_cast<uint32_t>(rp[1]) << 8) | rp[2];
    entry.row.row = rp[3];
    out.entries.push_back(std::move(entry));
    begin = end;
  }
  if (out.entries.empty() && out.prefix_len != 0)
    return PageError(page_number, "has a shared prefix of " + std::to_string(out.prefix_len) + " bytes but no entries");
  // The header's free space must account exactly for the room after the last entry. For example,
  // if the entries end 300 bytes past base, free_space must be page_size - base - 300.
  if (static_cast<uint64_t>(base) + begin + out.free_space != layout.page_size)
    return PageError(page_number, "free space " + std::to_string(out.free_space) + " does not match the entries, which end at offset " +
                                      std::to_string(base + begin));
  return out;
}

namespace {

// Holds the state of one walk across recursive Visit calls: pages seen, the greatest entry passed
// so far and the previous leaf. A walk is made by WalkIndex and used for a single Run.
class TreeWalk {
 public:
  TreeWalk(Pager& pager, JetVersion version, const IndexRef& index, const IndexEntryVisitor& visit)
      : pager_(pager), version_(version), index_(index), visit_(visit) {}

  Result<IndexWalkSummary> Run() {
    JET_RETURN_IF_ERROR(Visit(index_.root_page, 1, nullptr));
    // Once every page is visited, the rightmost leaf must end the sibling chain with 0.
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

  // `parent_entry`: the intermediate entry that names this page (null for
  // the root and tail pages). Access writes it equal to the page's last
  // entry; we only hold it to what searching needs: no entry below it is
  // greater, and every entry after it is greater.
  Status Visit(uint32_t number, uint32_t depth, const IndexPageEntry* parent_entry) {
    // The depth limit bounds recursion even where loop detection alone would not stop a long
    // chain.
    if (depth > kMaxIndexDepth)
      return Error(number, "the tree is deeper than " + std::to_string(kMaxIndexDepth) + " levels");
    if (number == 0) return Error(number, "index page number 0 names the file header");
    if (number >= pager_.page_count())
      return Error(number, "index page number is outside the file (" + std::to_string(pager_.page_count()) +
                               " pages)");
    // A page reached twice means a loop or two parents sharing one child; both are rejected before
    // the page is read.
    if (!seen_.insert(number).second) return Error(number, "is reached a second time (the tree has a loop)");
    summary_.pages.push_back(number);
    summary_.depth = std::max(summary_.depth, depth);

    auto bytes = pager_.Read(number);
    if (!bytes.ok()) return bytes.status().WithContext(Where());
    auto parsed = ParseIndexPage(*bytes, number, version_);
    if (!parsed.ok()) return parsed.status().WithContext(Where());
    IndexPage page = std::move(parsed).value();
    // A table_page of 0 skips the owner check.
    if (index_.table_page != 0 && page.owner != index_.table_page)
      return Error(number, "belongs to the table defined on page " + std::to_string(page.owner));

    if (parent_entry != nullptr) {
      if (page.entries.empty()) return Error(number, "page without entries is named by the page above");
      // The page's last entry must not exceed the entry that names it, so a search that follows
      // this entry finds every key below it here.
      if (Less(parent_entry->bytes, page.entries.back().bytes))
        return Error(number, "its last entry is greater than the entry that names it in the page above");
    }

    if (page.leaf) {
      JET_RETURN_IF_ERROR(VisitLeaf(page, depth));
    } else {
      // An intermediate page may lack entries only if its tail page carries the whole subtree.
      if (page.entries.empty() && page.tail == 0) return Error(number, "intermediate page without entries");
      for (const auto& entry : page.entries) {
        JET_RETURN_IF_ERROR(Visit(entry.child, depth + 1, &entry));
        // The entries that follow must sort after this one, not only after
        // the last leaf entry seen.
        last_ = entry.bytes;
        last_from_above_ = true;
      }
      // No entry bounds the tail from above, so it gets no parent entry; it is still held above
      // the last entry through last_.
      if (page.tail != 0) JET_RETURN_IF_ERROR(Visit(page.tail, depth + 1, nullptr));
    }
    return Status::OK();
  }

  Status VisitLeaf(const IndexPage& page, uint32_t depth) {
    // The first leaf reached fixes the level that every other leaf must share.
    if (leaf_depth_ == 0) leaf_depth_ = depth;
    if (depth != leaf_depth_)
      return Error(page.number, "leaf at level " + std::to_string(depth) + ", other leaves are at level " +
                                    std::to_string(leaf_depth_));
    // Leaves are met in key order, so each one's left sibling must be the leaf visited just before
    // it (0 for the first), and that leaf's right sibling must be this page.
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
      // Entries must rise strictly across the whole index. The row pointer is part of entry.bytes,
      // so two rows with the same key still differ; only an exact repeat fails.
      if (have_last_ && !Less(last_, entry.bytes))
        return Error(page.number, "entry " + std::to_string(i) + " is not greater than " +
                                      (last_from_above_ ? "the intermediate entry before it"
                                                        : "the entry before it"));
      last_ = entry.bytes;
      have_last_ = true;
      last_from_above_ = false;
      ++summary_.entries;
      // A visitor error stops the walk and is returned as it stands.
      JET_RETURN_IF_ERROR(visit_(IndexEntry{entry.key(), entry.row, page.number}));
    }
    return Status::OK();
  }

  Pager& pager_;
  JetVersion version_;
  const IndexRef& index_;
  const IndexEntryVisitor& visit_;
  std::unordered_set<uint32_t> seen_;
  IndexWalkSummary summary_;
  static bool Less(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }

  std::vector<uint8_t> last_;  // the greatest entry passed so far
  bool have_last_ = false;
  // Used only to word the ordering error.
  bool last_from_above_ = false;  // last_ is an intermediate entry
  uint32_t leaf_depth_ = 0;
  uint32_t last_leaf_ = 0;
  uint32_t last_leaf_next_ = 0;
};

}  // namespace

Result<IndexWalkSummary> WalkIndex(Pager& pager, JetVersion version, const IndexRef& index,
                                   const IndexEntryVisitor& visit) {
  // The walk keeps references to index and visit, and both outlive this one expression.
  return TreeWalk(pager, version, index, visit).Run();
}

}  // namespace jet
