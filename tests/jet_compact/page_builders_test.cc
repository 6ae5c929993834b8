// The page builders against the compactor's page reader: data pages (Jet 3
// and Jet 4 headers, offsets, free space, limits), usage maps (inline and
// reference, chosen by range) and whole index trees (leaves, intermediate
// levels, sibling links, prefix compression), each written to a scratch file
// and read back.
#include <gtest/gtest.h>

#include <map>

#include "compact_test_util.h"
#include "jet/format/data_page.h"
#include "jet//compact/compact_source.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/index_page_builder.h"
#include "jet/util/bytes.h"
#include "jet/write/usage_map_builder.h"

namespace jet::writer {
namespace {

using compact::Source;
using compacttest::ScratchDir;

// Every test below runs once with each of these layouts.
const PageLayout kLayouts[] = {PageLayout::For(JetVersion::kJet3), PageLayout::For(JetVersion::kJet4)};

std::string Name(const PageLayout& L) { return L.jet4() ? "Jet 4" : "Jet 3"; }

// Writes `pages` (by number; gaps are left as holes that read as zeros) to a
// file and opens a pager on it.
struct PageFile {
  ScratchDir dir;
  std::unique_ptr<RandomAccessFile> file;
  std::unique_ptr<Pager> pager;
  std::unique_ptr<Source> source;
  // Each page is written at n * page_size, and the file is closed before it is reopened for
  // reading, so the pager sees every page. Unwritten numbers below the highest one read back as
  // zeros.
  PageFile(const PageLayout& L, const std::map<uint32_t, std::vector<uint8_t>>& pages) {
    std::string path = dir.File("pages.bin");
    auto out = Env::Default().CreateExclusive(path);
    EXPECT_TRUE(out.ok());
    for (const auto& [n, bytes] : pages) EXPECT_TRUE((*out)->Write(uint64_t{n} * L.page_size, bytes).ok());
    EXPECT_TRUE((*out)->Close().ok());
    auto in = Env::Default().OpenForRead(path);
    EXPECT_TRUE(in.ok());
    file = std::move(in).value();
    pager = std::make_unique<Pager>(*file, L.page_size);
    source = std::make_unique<Source>(*pager, L);
  }
};

TEST(DataPageBuilderTest, RowsGoFromTheEndWithTrueOffsetsAndFreeSpace) {
  for (const auto& L : kLayouts) {
    SCOPED_TRACE(Name(L));
    // 0x123456 is the owner that the builder stores at offset 4, and it is checked below.
    DataPageBuilder b(L, 0x123456);
    std::vector<std::vector<uint8_t>> rows = {std::vector<uint8_t>(10, 0xA1), std::vector<uint8_t>(300, 0xB2),
                                              std::vector<uint8_t>(1, 0xC3)};
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(b.Add(rows[i]), i);
    const auto& page = b.page();
    EXPECT_EQ(page[0], 0x01);
    EXPECT_EQ(U32(page, 4), 0x123456u);
    EXPECT_EQ(DataPageRowCount(page, L.version, 0, "page").value(), 3u);
    // Offsets descend from the page end; free space is exactly the gap.
    EXPECT_EQ(U16(page, L.data_header_size()), L.page_size - 10);
    EXPECT_EQ(U16(page, L.data_header_size() + 2), L.page_size - 310);
    // The rows take 311 bytes and the three 2-byte offsets take 6 more after the header, so the
    // rest is free.
    EXPECT_EQ(U16(page, 2), L.page_size - 311 - (L.data_header_size() + 6));
    EXPECT_EQ(U16(page, 2), b.free_space());
    for (uint32_t i = 0; i < rows.size(); ++i) {
      auto slot = DataPageSlot(page, L.version, 0, i, "page");
      ASSERT_TRUE(slot.ok());
      // A freshly added row carries no flag bits in its offset word.
      EXPECT_EQ(slot->raw & ~kRowOffsetMask, 0);
      EXPECT_EQ(std::vector<uint8_t>(page.begin() + slot->start, page.begin() + slot->end), rows[i]);
    }
  }
}

TEST(DataPageBuilderTest, StopsWhenFullAndAtTheRowLimit) {
  for (const auto& L : kLayouts) {
    SCOPED_TRACE(Name(L));
    DataPageBuilder big(L, 7);
    // The largest row is the page less the header and the row's own 2-byte offset, which leaves
    // zero free space.
    const size_t largest = L.page_size - L.data_header_size() - 2;
    EXPECT_FALSE(big.Fits(largest + 1));
    ASSERT_TRUE(big.Fits(largest));
    big.Add(std::vector<uint8_t>(largest, 1));
    EXPECT_EQ(big.free_space(), 0u);
    // A full page refuses even an empty row, because the row's offset still needs two bytes.
    EXPECT_FALSE(big.Fits(0));

    DataPageBuilder many(L, 7);
    uint32_t n = 0;
    // For one-byte rows, the test expects the row limit, not the free space, to end this loop.
    while (many.Fits(1)) {
      many.Add(std::vector<uint8_t>{static_cast<uint8_t>(n)});
      ++n;
    }
    EXPECT_EQ(n, PageLayout::kMaxRowsPerDataPage);

    // A long value page has "LVAL" at bytes 4 to 8, where a data page holds its owner.
    auto lv = DataPageBuilder::MakeLongValuePage(L);
    EXPECT_EQ(std::string(lv.page().begin() + 4, lv.page().begin() + 8), "LVAL");
    many.Reset();
    EXPECT_EQ(DataPageRowCount(many.page(), L.version, 0, "page").value(), 0u);
    EXPECT_EQ(U32(many.page(), 4), 7u) << "the owner survives a reset";
  }
}

TEST(UsageMapBuilderTest, InlineWhileTheRangeFitsElseReferencePages) {
  for (const auto& L : kLayouts) {
    SCOPED_TRACE(Name(L));
    const uint32_t row_size = L.usage_map_row_size();
    // An inline map row loses its first 5 bytes, leaving `bits` bits, one per page from its start
    // page. So 40 through 40 + bits - 1 fits inline, while 40 and 40 + bits do not.
    const uint32_t bits = (row_size - 5) * 8;
    const uint32_t per = L.pages_per_bitmap_page();
    struct Case {
      std::vector<uint32_t> pages;
      bool inline_map;
    } cases[] = {
        {{}, true},
        {{40}, true},
        {{40, 41, 47, 40 + bits - 1}, true},
        {{40, 40 + bits}, false},
        {{3, per - 1, per, 2 * per + 5}, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.pages));
      EXPECT_EQ(FitsInlineMap(c.pages, row_size), c.inline_map);
      // Page 1 holds the map row; reference maps put their bitmaps after the
      // highest page they map (as the compactor does).
      std::map<uint32_t, std::vector<uint8_t>> file;
      // Reference bitmap pages are numbered from `top`, the page after the highest mapped page, or
      // 2 when nothing is mapped.
      uint32_t top = c.pages.empty() ? 2 : c.pages.back() + 1;
      std::vector<uint8_t> row;
      if (c.inline_map) {
        row = BuildInlineMap(c.pages, row_size);
      } else {
        auto slots = ReferenceMapSlots(L, c.pages);
        std::vector<uint32_t> numbers;
        for (size_t i = 0; i < slots.size(); ++i) numbers.push_back(top + static_cast<uint32_t>(i));
        auto image = BuildReferenceMap(L, c.pages, slots, numbers, row_size);
        for (size_t i = 0; i < numbers.size(); ++i) file[numbers[i]] = image.bitmap_pages[i];
        row = image.row;
        top += static_cast<uint32_t>(numbers.size());
      }
      EXPECT_EQ(row.size(), row_size);
      EXPECT_EQ(row[0], c.inline_map ? kUsageMapInline : kUsageMapReference);
      DataPageBuilder holder(L, 0);
      holder.Add(row);
      file[1] = holder.page();
      file[top] = std::vector<uint8_t>(L.page_size, 0);  // the mapped pages exist
      PageFile pf(L, file);
      // Row 0 of page 1 is where `holder` placed the map row.
      auto got = pf.source->MapPages(PackRowPointer(1, 0), "test map");
      ASSERT_TRUE(got.ok()) << got.status().ToString();
      EXPECT_EQ(*got, c.pages);
    }
  }
}

// Entries as a one-column Long index would hold them: flag, key, row pointer.
std::vector<std::vector<uint8_t>> LongEntries(uint32_t count) {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> e(9);
    e[0] = 0x7F;
    // The top bit is flipped as for a signed key. Since i / 3 rises, the entries come out in byte
    // order: i = 0 to 2 give 0x80000000, and i = 3 gives 0x80000001.
    Put32BE(e, 1, (i / 3) ^ 0x80000000u);  // every key three times
    // The row pointer puts 40 rows on each page from page 100, so i = 45 becomes page 101, slot 5,
    // which is 0x6505.
    Put32BE(e, 5, ((100 + i / 40) << 8) | (i % 40));
    out.push_back(e);
  }
  return out;
}

// The full entries of one index page (prefix restored).
std::vector<std::vector<uint8_t>> PageEntries(const PageLayout& L, const std::vector<uint8_t>& page) {
  std::vector<std::vector<uint8_t>> out;
  // Jet 4 pages store a 2-byte shared prefix length; Jet 3 pages are read here with no prefix.
  size_t prefix = L.jet4() ? U16(page, L.index_prefix_offset()) : 0;
  size_t start = 0;
  // Each set mask bit marks where an entry ends in the entries area, and the entry runs from the
  // previous end to that point. Every entry after the first is given the first entry's leading
  // `prefix` bytes back.
  for (size_t bit = 0; bit < (L.index_entries_offset() - L.index_mask_offset()) * 8; ++bit) {
    if (!(page[L.index_mask_offset() + bit / 8] >> (bit % 8) & 1)) continue;
    std::vector<uint8_t> e;
    if (!out.empty()) e.assign(out.front().begin(), out.front().begin() + static_cast<std::ptrdiff_t>(prefix));
    e.insert(e.end(), page.begin() + L.index_entries_offset() + start, page.begin() + L.index_entries_offset() + bit);
    out.push_back(std::move(e));
    start = bit;
  }
  return out;
}

TEST(IndexTreeBuilderTest, WritesTreesThatReadBackEntryForEntry) {
  for (const auto& L : kLayouts) {
    // The counts cover an empty tree, a single leaf, and trees large enough to need several leaves
    // and intermediate levels.
    for (uint32_t count : {0u, 1u, 2u, 5000u, 40000u}) {
      SCOPED_TRACE(Name(L) + ", " + std::to_string(count) + " entries");
      auto entries = LongEntries(count);
      std::map<uint32_t, std::vector<uint8_t>> file;
      // The tree belongs to table 42, and its pages are numbered from 3. The callback fails the
      // test if any page number is written twice.
      IndexTreeBuilder tree(L, 42, 3, [&](uint32_t n, std::span<const uint8_t> p) {
        EXPECT_EQ(file.count(n), 0u) << "page " << n << " written twice";
        file[n] = std::vector<uint8_t>(p.begin(), p.end());
        return Status::OK();
      });
      for (const auto& e : entries) ASSERT_TRUE(tree.Add(e).ok());
      auto root = tree.Finish();
      ASSERT_TRUE(root.ok()) << root.status().ToString();
      // Pages are consecutive from the first one given.
      EXPECT_EQ(file.begin()->first, 3u);
      EXPECT_EQ(file.rbegin()->first + 1, tree.next_page());
      EXPECT_EQ(file.size(), tree.next_page() - 3);

      PageFile pf(L, file);
      std::vector<std::vector<uint8_t>> got;
      ASSERT_TRUE(pf.source
                      ->ForEachIndexEntry({"test", "test index", 42, *root},
                                          [&](std::span<const uint8_t> e) {
                                            got.emplace_back(e.begin(), e.end());
                                            return Status::OK();
                                          })
                      .ok());
      EXPECT_EQ(got, entries);

      // Leaves link both ways; every page names its table; Jet 4 leaves share
      // a prefix (the flag and high key bytes), Jet 3 pages never do.
      uint32_t leaves = 0, prefixed = 0;
      for (const auto& [n, page] : file) {
        EXPECT_EQ(U32(page, 4), 42u);
        if (page[0] != 0x04) continue;
        ++leaves;
        uint32_t next = U32(page, L.index_next_offset());
        if (next) {
          EXPECT_EQ(U32(file.at(next), L.index_prev_offset()), n);
        }
        // Jet 3 keeps a one-byte prefix field at that offset, which the builder is expected to
        // leave at zero.
        uint32_t prefix = L.jet4() ? U16(page, L.index_prefix_offset()) : page[L.index_prefix_offset()];
        if (prefix) ++prefixed;
      }
      // The test expects 2000 or fewer entries to fit in one leaf that serves as the root, and
      // more to need an intermediate root.
      EXPECT_EQ(file.at(*root)[0], count > 2000 ? 0x03 : 0x04);
      if (count > 2000) {
        EXPECT_GT(leaves, 1u);
        EXPECT_EQ(prefixed, L.jet4() ? leaves : 0u);
      }
      // Intermediate pages: each child listed once, and siblings linked only
      // under the same parent.
      std::map<uint32_t, uint32_t> parent_of;
      for (const auto& [n, page] : file)
        if (page[0] == 0x03)
          for (const auto& e : PageEntries(L, page)) {
            // An intermediate entry ends with the child's page number, after the key and row
            // pointer of the child's entry.
            uint32_t child = U32BE(e, e.size() - 4);
            EXPECT_EQ(parent_of.count(child), 0u) << "child " << child << " listed twice";
            parent_of[child] = n;
          }
      EXPECT_EQ(parent_of.size(), file.size() - 1) << "every page but the root has a parent";
      for (const auto& [n, page] : file) {
        if (page[0] != 0x03) continue;
        uint32_t next = U32(page, L.index_next_offset());
        if (next) {
          EXPECT_EQ(parent_of.at(next), parent_of.at(n)) << "intermediate page " << n;
        }
      }
      if (count == 40000 && !L.jet4()) {
        int levels = 0;
        // This walks down through the first entry of each intermediate page. Bytes 9 to 13 of that
        // entry hold the child page, following the 9-byte leaf entry.
        for (uint32_t p = *root; file.at(p)[0] == 0x03; p = U32BE(PageEntries(L, file.at(p))[0], 9)) ++levels;
        EXPECT_EQ(levels, 2) << "a tree of three levels";
      }
    }
  }
}

TEST(IndexTreeBuilderTest, RefusesEntriesOutOfOrderOrTooLong) {
  const auto L = PageLayout::For(JetVersion::kJet4);
  // The writer discards every page, because only Add's checks matter here.
  IndexTreeBuilder tree(L, 1, 3, [](uint32_t, std::span<const uint8_t>) { return Status::OK(); });
  auto entries = LongEntries(3);
  ASSERT_TRUE(tree.Add(entries[1]).ok());
  EXPECT_TRUE(tree.Add(entries[0]).IsCorruption());
  // Entries must rise strictly, so adding the last entry again is refused.
  EXPECT_TRUE(tree.Add(entries[1]).IsCorruption()) << "equal entries are out of order too";
  // An entry of exactly `capacity` bytes is refused, so an accepted entry must be shorter than
  // that.
  EXPECT_FALSE(tree.Add(std::vector<uint8_t>(tree.capacity(), 0x7F)).ok());
}

}  // namespace
}  // namespace jet::writer
