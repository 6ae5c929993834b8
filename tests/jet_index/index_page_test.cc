// The walk over an index B-tree, on a small Jet 4 tree built in memory:
// the sound tree yields every entry in order, each kind of damage is a
// Corruption naming the file, the table, the index and the page.
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/read/index_page.h"

namespace jet {
namespace {

// Every page offset in the in-memory file is a multiple of this size; the page number times it
// gives where the page starts.
constexpr uint32_t kPageSize = kJet4PageSize;
// Every page built here names this page as its owner unless a case changes it.
constexpr uint32_t kTablePage = 1;

// A read-only file held in memory: the thin seam under the Pager.
class MemoryFile : public RandomAccessFile {
 public:
  // The test file name in path_ appears at the start of every Corruption message the walk
  // produces, which the damage cases check for.
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    // A read that would run past the end of the bytes fails with Corruption instead of copying.
    if (offset + out.size() > bytes_.size()) return Status::Corruption(path_ + ": read past the end");
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return Status::OK();
  }
  uint64_t Size() const override { return bytes_.size(); }
  const std::string& Path() const override { return path_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string path_ = "mem/kunden.mdb";
};

// Leaf entry bytes for a Long key: flag, key, row pointer (page 3 bytes, row).
std::vector<uint8_t> LeafEntry(int32_t key, uint32_t page, uint8_t row) {
  // Flipping the sign bit and writing big-endian gives the same bytes that index_key_test.cc
  // expects for a Long key (1 becomes 7f 80 00 00 01). Each entry is 9 bytes.
  uint32_t k = static_cast<uint32_t>(key) ^ 0x80000000u;
  return {0x7F, uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k), uint8_t(page >> 16),
          uint8_t(page >> 8), uint8_t(page), row};
}

// An intermediate entry is a leaf entry followed by the child's page number as four big-endian
// bytes, 13 bytes in all.
std::vector<uint8_t> NodeEntry(std::vector<uint8_t> leaf_entry, uint32_t child) {
  for (int i = 3; i >= 0; --i) leaf_entry.push_back(uint8_t(child >> (8 * i)));
  return leaf_entry;
}

// The fields are in the order SoundTree's brace lists fill them. Type 0x04 is used for leaves and
// 0x03 for the intermediate root. A prefix_len of 0 means no shared prefix.
struct PageSpec {
  uint8_t type = 0x04;
  uint32_t owner = kTablePage;
  uint32_t prev = 0, next = 0, tail = 0;
  uint16_t prefix_len = 0;
  std::vector<std::vector<uint8_t>> entries;  // whole entries, prefix included
};

// The page header fields are little-endian, unlike the big-endian key and pointer bytes inside the
// entries.
void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
  p[at] = uint8_t(v);
  p[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> BuildPage(const PageSpec& s) {
  const PageLayout l = PageLayout::For(JetVersion::kJet4);
  std::vector<uint8_t> p(kPageSize, 0);
  p[0] = s.type;
  p[1] = 0x01;
  Put32(p, PageLayout::kOwnerOffset, s.owner);
  Put32(p, l.index_prev_offset(), s.prev);
  Put32(p, l.index_next_offset(), s.next);
  Put32(p, l.index_tail_offset(), s.tail);
  Put16(p, l.index_prefix_offset(), s.prefix_len);
  uint32_t at = 0;
  // The first entry is written whole and each later one without its first prefix_len bytes. After
  // each entry, the mask bit for the offset where that entry ends is set. On leaf 4, with a prefix
  // of 4, the ends are at 9, 14 and 19.
  for (size_t i = 0; i < s.entries.size(); ++i) {
    size_t skip = i == 0 ? 0 : s.prefix_len;
    for (size_t j = skip; j < s.entries[i].size(); ++j) p[l.index_entries_offset() + at++] = s.entries[i][j];
    p[l.index_mask_offset() + at / 8] |= uint8_t(1u << (at % 8));
  }
  // The free space is whatever lies past the last entry byte, which the walk checks against the
  // bytes actually used.
  Put16(p, 2, uint16_t(kPageSize - l.index_entries_offset() - at));
  return p;
}

// Root (page 2) over leaves 3 and 4, with leaf 5 hanging off its tail
// pointer; leaf 4 shares a 4-byte prefix among its entries.
std::map<uint32_t, PageSpec> SoundTree() {
  std::map<uint32_t, PageSpec> t;
  // The leaves form a chain 3 to 4 to 5 through their prev and next fields. Entries sort by key
  // and then by row pointer, so (4, 100, 2) comes before (4, 101, 7).
  t[3] = {0x04, kTablePage, 0, 4, 0, 0, {LeafEntry(1, 100, 0), LeafEntry(2, 100, 1)}};
  // Its three entries share the flag byte and the first three key bytes, 7f 80 00 00, which is the
  // 4-byte prefix.
  t[4] = {0x04, kTablePage, 3, 5, 0, 4, {LeafEntry(3, 101, 0), LeafEntry(4, 100, 2), LeafEntry(4, 101, 7)}};
  t[5] = {0x04, kTablePage, 4, 0, 0, 0, {LeafEntry(9, 102, 0)}};
  // Each root entry repeats the last entry of the child it names. The tail, page 5, holds
  // everything above the last entry.
  t[2] = {0x03, kTablePage, 0, 0, 5, 0, {NodeEntry(LeafEntry(2, 100, 1), 3), NodeEntry(LeafEntry(4, 101, 7), 4)}};
  return t;
}

struct Walked {
  Status status;
  IndexWalkSummary summary;
  std::vector<std::pair<int32_t, RowPointer>> entries;
  int odd_keys = 0;  // keys that are not one Long column
};

Walked Walk(const std::map<uint32_t, std::vector<uint8_t>>& pages, uint32_t root = 2) {
  // The file holds pages 0 up to the highest page built. Page 0 and any page not in the map stay
  // all zero.
  uint32_t count = pages.empty() ? 1 : pages.rbegin()->first + 1;
  std::vector<uint8_t> file(static_cast<size_t>(count) * kPageSize, 0);
  for (const auto& [n, bytes] : pages) std::memcpy(file.data() + size_t(n) * kPageSize, bytes.data(), kPageSize);
  MemoryFile memory(std::move(file));
  Pager pager(memory, kPageSize);
  IndexRef ref{"Kunden", "PrimaryKey", kTablePage, root};
  Walked w;
  // Any key that is not 5 bytes is counted and skipped instead of failing, so damage that changes
  // a key's length still lets the walk run to its end.
  auto r = WalkIndex(pager, JetVersion::kJet4, ref, [&](const IndexEntry& e) {
    if (e.key.size() != 5) {
      w.odd_keys++;
      return Status::OK();
    }
    // Reverses LeafEntry's encoding: reads the four key bytes after the flag big-endian and flips
    // the sign bit back.
    uint32_t k = (uint32_t(e.key[1]) << 24 | uint32_t(e.key[2]) << 16 | uint32_t(e.key[3]) << 8 | e.key[4]) ^ 0x80000000u;
    w.entries.push_back({static_cast<int32_t>(k), e.row});
    return Status::OK();
  });
  if (r.ok()) {
    w.summary = *r;
  } else {
    w.status = r.status();
  }
  return w;
}

std::map<uint32_t, std::vector<uint8_t>> Build(const std::map<uint32_t, PageSpec>& specs) {
  std::map<uint32_t, std::vector<uint8_t>> pages;
  for (const auto& [n, s] : specs) pages[n] = BuildPage(s);
  return pages;
}

TEST(IndexWalk, SoundTreeYieldsEveryEntryInOrder) {
  Walked w = Walk(Build(SoundTree()));
  ASSERT_TRUE(w.status.ok()) << w.status.ToString();
  std::vector<std::pair<int32_t, RowPointer>> expected = {
      {1, {100, 0}}, {2, {100, 1}}, {3, {101, 0}}, {4, {100, 2}}, {4, {101, 7}}, {9, {102, 0}}};
  EXPECT_EQ(w.entries, expected);
  EXPECT_EQ(w.odd_keys, 0);
  EXPECT_EQ(w.summary.entries, 6u);
  EXPECT_EQ(w.summary.depth, 2u);
  // The pages are listed in the order the walk reaches them: the root first, then the leaves from
  // left to right.
  EXPECT_EQ(w.summary.pages, (std::vector<uint32_t>{2, 3, 4, 5}));
}

// An intermediate entry above its child's last entry still bounds the child
// correctly: searches work, so the walk accepts it.
TEST(IndexWalk, IntermediateEntryMayBeALooseUpperBound) {
  auto t = SoundTree();
  // (2, 100, 200) lies above leaf 3's last entry (2, 100, 1) but below leaf 4's first entry (3,
  // 101, 0), so it still separates the two children.
  t[2].entries[0] = NodeEntry(LeafEntry(2, 100, 200), 3);
  Walked w = Walk(Build(t));
  ASSERT_TRUE(w.status.ok()) << w.status.ToString();
  EXPECT_EQ(w.entries.size(), 6u);
}

TEST(IndexWalk, EmptyIndexIsOneLeafWithoutEntries) {
  std::map<uint32_t, PageSpec> t;
  // The defaults make a leaf owned by the table with no entries and no siblings. As the root, it
  // is the whole tree, one level deep.
  t[2] = PageSpec{};
  Walked w = Walk(Build(t));
  ASSERT_TRUE(w.status.ok()) << w.status.ToString();
  EXPECT_TRUE(w.entries.empty());
  EXPECT_EQ(w.summary.depth, 1u);
}

TEST(IndexWalk, VisitorErrorStopsTheWalkUnchanged) {
  auto pages = Build(SoundTree());
  MemoryFile memory([&] {
    // Six pages cover pages 0 to 5 of the sound tree. Page 0 stays zero.
    std::vector<uint8_t> f(6 * kPageSize, 0);
    for (const auto& [n, b] : pages) std::memcpy(f.data() + n * kPageSize, b.data(), kPageSize);
    return f;
  }());
  Pager pager(memory, kPageSize);
  int seen = 0;
  auto r = WalkIndex(pager, JetVersion::kJet4, IndexRef{"Kunden", "PrimaryKey", kTablePage, 2},
                     [&](const IndexEntry&) { return ++seen == 2 ? Status::NotFound("row gone") : Status::OK(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().ToString(), "Not found: row gone");
  EXPECT_EQ(seen, 2);
}

TEST(IndexWalk, DamagedTreesAreCorruptionNamingThePage) {
  const PageLayout l = PageLayout::For(JetVersion::kJet4);
  struct Case {
    const char* name;
    std::function<void(std::map<uint32_t, PageSpec>&)> damage_spec;
    std::function<void(std::map<uint32_t, std::vector<uint8_t>>&)> damage_bytes;
    const char* expected;  // part of the message, page included
  };
  const std::vector<Case> cases = {
      {"root is a data page", nullptr, [](auto& p) { p[2][0] = 0x01; }, "page 2: is not an index page (page type 1)"},
      {"child is a table definition", nullptr, [](auto& p) { p[4][0] = 0x02; }, "page 4: is not an index page"},
      {"entry ends past the page", nullptr,
       [&](auto& p) {
         // An offset from the start of the entries that lands 3 bytes past the page end. Leaf 3
         // already has two entries, so this third end bit makes entry 2, and the message gives its
         // end as an offset from the page start.
         uint32_t bit = kPageSize - l.index_entries_offset() + 3;
         p[3][l.index_mask_offset() + bit / 8] |= uint8_t(1u << (bit % 8));
       },
       "page 3: entry 2 ends at offset 4099, past the end of the page"},
      {"empty entry", nullptr, [&](auto& p) { p[5][l.index_mask_offset()] |= 1; }, "page 5: the entry mask marks an empty entry"},
      {"child points back at the root", [](auto& t) { t[2].entries[1] = NodeEntry(LeafEntry(4, 101, 7), 2); }, nullptr,
       "page 2: is reached a second time"},
      {"tail points at a visited leaf", [](auto& t) { t[2].tail = 3; }, nullptr, "page 3: is reached a second time"},
      {"child outside the file", [](auto& t) { t[2].entries[0] = NodeEntry(LeafEntry(2, 100, 1), 4000); }, nullptr,
       "page 4000: index page number is outside the file"},
      {"child is the file header", [](auto& t) { t[2].entries[0] = NodeEntry(LeafEntry(2, 100, 1), 0); }, nullptr,
       "page 0: index page number 0 names the file header"},
      {"entries out of order",
       [](auto& t) {
         // Swapping the entries alone would first break the root's bound on leaf 3. The root entry
         // is moved to the new last entry so that only the order inside the page is wrong.
         std::swap(t[3].entries[0], t[3].entries[1]);
         t[2].entries[0] = NodeEntry(LeafEntry(1, 100, 0), 3);
       },
       nullptr, "page 3: entry 1 is not greater than the entry before it"},
      {"same key and row twice", [](auto& t) { t[4].entries[1] = LeafEntry(3, 101, 0); }, nullptr,
       "page 4: entry 1 is not greater"},
      {"prefix longer than the first entry", [](auto& t) { t[4].prefix_len = 12; }, nullptr,
       "page 4: shared prefix of 12 bytes is longer than the first entry (9 bytes)"},
      {"free space disagrees", nullptr, [](auto& p) { Put16(p[5], 2, 100); }, "page 5: free space 100"},
      {"page of another table", [](auto& t) { t[4].owner = 77; }, nullptr,
       "page 4: belongs to the table defined on page 77"},
      {"intermediate entry below its child's last entry",
       [](auto& t) { t[2].entries[0] = NodeEntry(LeafEntry(2, 100, 0), 3); }, nullptr,
       "page 3: its last entry is greater than the entry that names it"},
      {"intermediate entry above the next child's first entry",
       [](auto& t) { t[2].entries[0] = NodeEntry(LeafEntry(3, 101, 0), 3); }, nullptr,
       "page 4: entry 0 is not greater than the intermediate entry before it"},
      {"intermediate entry names an empty page", [](auto& t) { t[3].entries.clear(); }, nullptr,
       "page 3: page without entries is named by the page above"},
      {"entry too short for its pointers", [](auto& t) { t[5].entries[0] = {0x7F, 0x00, 0x01}; }, nullptr,
       "page 5: entry 0 is 3 bytes, too short"},
      {"left sibling wrong", [](auto& t) { t[4].prev = 5; }, nullptr, "page 4: left sibling pointer names page 5"},
      {"right sibling loops back", [](auto& t) { t[4].next = 3; }, nullptr,
       "page 4: right sibling pointer names page 3, expected 5"},
      {"last leaf has a right sibling", [](auto& t) { t[5].next = 3; }, nullptr,
       "page 5: the last leaf names page 3 as its right sibling"},
      {"intermediate page without entries",
       [](auto& t) {
         // The tail is cleared too, so the root names no child at all.
         t[2].entries.clear();
         t[2].tail = 0;
       },
       nullptr, "page 2: intermediate page without entries"},
  };
  for (const auto& c : cases) {
    auto specs = SoundTree();
    if (c.damage_spec) c.damage_spec(specs);
    auto pages = Build(specs);
    if (c.damage_bytes) c.damage_bytes(pages);
    Walked w = Walk(pages);
    ASSERT_FALSE(w.status.ok()) << c.name;
    EXPECT_TRUE(w.status.IsCorruption()) << c.name << ": " << w.status.ToString();
    const std::string& m = w.status.message();
    EXPECT_NE(m.find(c.expected), std::string::npos) << c.name << ": " << m;
    // rfind from position 0 only matches at the start, so this checks that the message begins with
    // the file, the table, the index and the root.
    EXPECT_EQ(m.rfind("mem/kunden.mdb: table 'Kunden', index 'PrimaryKey' (root page 2): ", 0), 0u)
        << c.name << ": " << m;
  }
}

// Random damage to the headers, masks and entries of the sound tree: the
// walk must end, either with the entries or with a Corruption, never crash.
TEST(IndexWalk, RandomDamageEndsInEntriesOrCorruption) {
  const auto sound = Build(SoundTree());
  // A fixed seed makes every run damage the same bytes, so a failing round can be repeated.
  std::mt19937 rng(20261213);
  int corrupt = 0;
  for (int round = 0; round < 3000; ++round) {
    auto pages = sound;
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < hits; ++h) {
      auto it = pages.begin();
      std::advance(it, rng() % pages.size());
      // Mostly the first 600 bytes: header, mask and the entries.
      size_t at = rng() % 4 == 0 ? rng() % kPageSize : rng() % 600;
      it->second[at] = static_cast<uint8_t>(rng());
    }
    Walked w = Walk(pages);
    if (!w.status.ok()) {
      ASSERT_TRUE(w.status.IsCorruption()) << "round " << round << ": " << w.status.ToString();
      ++corrupt;
    }
  }
  // At least one round must end in Corruption, which shows that the random writes do reach the
  // checked parts.
  EXPECT_GT(corrupt, 0);
}

TEST(IndexWalk, TreeDeeperThanAnyRealOneIsRefused) {
  // A chain of intermediate pages, each naming the next as its only child.
  std::map<uint32_t, PageSpec> t;
  // Pages first to last - 1 are kMaxIndexDepth + 1 intermediate pages, and the leaf at last adds
  // one more level, so the chain is kMaxIndexDepth + 2 levels deep.
  const uint32_t first = 2, last = first + kMaxIndexDepth + 1;
  for (uint32_t n = first; n < last; ++n)
    t[n] = {0x03, kTablePage, 0, 0, 0, 0, {NodeEntry(LeafEntry(1, 100, 0), n + 1)}};
  t[last] = {0x04, kTablePage, 0, 0, 0, 0, {LeafEntry(1, 100, 0)}};
  Walked w = Walk(Build(t));
  ASSERT_TRUE(w.status.IsCorruption()) << w.status.ToString();
  EXPECT_NE(w.status.message().find("deeper than 32 levels"), std::string::npos) << w.status.message();
}

}  // namespace
}  // namespace jet
