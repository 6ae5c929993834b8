// Rows whose bounds reach into a neighbour's bytes: the slot reader that the
// check, the dump and the salvage share refuses them, and a long value whose
// row grew or shrank by its neighbour's bytes is damage, not a value.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "jet/check/check.h"
#include "jet/format/data_page.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/util/bytes.h"
#include "test_files.h"

namespace jet {
namespace {

using testing::TempCopy;

constexpr uint16_t kDeleted = kRowDeletedFlag;

// A Jet 4 data page whose offset table holds `slots` (rows fill the page
// from its end down).
std::vector<uint8_t> PageWithSlots(const std::vector<uint16_t>& slots) {
  std::vector<uint8_t> page(4096, 0);
  page[0] = 0x01;
  const uint32_t count_at = jet::PageLayout::For(JetVersion::kJet4).data_row_count_offset();
  page[count_at] = static_cast<uint8_t>(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    page[count_at + 2 + 2 * i] = static_cast<uint8_t>(slots[i]);
    page[count_at + 3 + 2 * i] = static_cast<uint8_t>(slots[i] >> 8);
  }
  return page;
}

TEST(OverlappingRowsTest, SlotReaderRefusesRowsThatReachIntoANeighbour) {
  struct Case {
    const char* what;
    std::vector<uint16_t> slots;
    int bad_row;  // -1: every slot reads
  } cases[] = {
      {"rows one below the other", {4000, 3900, 3800}, -1},
      {"a deleted row left empty between two live ones", {4000, kDeleted | 4000, 3900}, -1},
      {"deleted rows at the page's end before the first live one", {kDeleted | 4096, kDeleted | 4096, 4000}, -1},
      {"a deleted slot moved up into the live row before it", {4000, kDeleted | 4050, 3900}, 2},
      {"a deleted slot moved up past the page's first row", {3000, kDeleted | 4090, kDeleted | 3000, 2900}, -1},
      {"two deleted slots, the first moved up into the live row", {4000, kDeleted | 4020, kDeleted | 3950, 3900}, -1},
      {"a row start moved up past its own end", {4000, 4050, 3900}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> page = PageWithSlots(c.slots);
    for (uint32_t r = 0; r < c.slots.size(); ++r) {
      auto slot = DataPageSlot(page, JetVersion::kJet4, 7, r, "x.mdb");
      if (static_cast<int>(r) == c.bad_row) {
        ASSERT_FALSE(slot.ok()) << "row " << r;
        EXPECT_TRUE(slot.status().IsCorruption());
        EXPECT_NE(slot.status().message().find("x.mdb: page 7: row " + std::to_string(r)), std::string::npos)
            << slot.status().message();
      } else {
        EXPECT_TRUE(slot.ok()) << "row " << r << ": " << slot.status().ToString();
      }
    }
  }
}

// The last case above, "two deleted slots, the first moved up": the live
// row after them ends at the second, which still lies below the live row:
// no overlap. When the second moves up too, it does.
TEST(OverlappingRowsTest, TheNearestLiveRowBeforeCounts) {
  const std::vector<uint8_t> page = PageWithSlots({4000, kDeleted | 3950, kDeleted | 4020, 3900});
  auto slot = DataPageSlot(page, JetVersion::kJet4, 7, 3, "x.mdb");
  ASSERT_FALSE(slot.ok());
  EXPECT_NE(slot.status().message().find("overlaps row 0"), std::string::npos) << slot.status().message();
}

// The first long value page of `path` with two live rows one after the
// other, each more than `min_size` bytes: the page and the upper row.
bool FindLongValueNeighbours(const std::string& path, uint32_t min_size, uint32_t* page_number, uint32_t* row) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) return false;
  const JetVersion v = (*db)->version();
  for (uint32_t p = 3; p < (*db)->pager().page_count(); ++p) {
    auto page = (*db)->pager().ReadCopy(p);
    if (!page.ok() || (*page)[0] != 0x01 || std::memcmp(page->data() + 4, "LVAL", 4) != 0) continue;
    auto count = DataPageRowCount(*page, v, p, path);
    if (!count.ok()) continue;
    for (uint32_t r = 0; r + 1 < *count; ++r) {
      auto a = DataPageSlot(*page, v, p, r, path), b = DataPageSlot(*page, v, p, r + 1, path);
      if (a.ok() && b.ok() && !a->deleted() && !b->deleted() && a->size() > min_size && b->size() > min_size) {
        *page_number = p;
        *row = r;
        return true;
      }
    }
  }
  return false;
}

// A long value row whose start moved down into the next row's bytes holds
// that row's tail in front of its own bytes, and the next row loses them:
// both values are damaged, and the check and the dump say so.
TEST(OverlappingRowsTest, ALongValueRowStartMovedIntoItsNeighbourIsDamage) {
  for (const char* fixture : {"V1997/test2V1997.mdb", "V2003/test2V2003.mdb", "realworld/01_accessLike.mdb", "realworld/03_functionsV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    TempCopy copy(fixture);
    uint32_t page = 0, row = 0;
    ASSERT_TRUE(FindLongValueNeighbours(copy.path(), 24, &page, &row));
    {
      auto db = Database::Open(Env::Default(), copy.path());
      ASSERT_TRUE(db.ok());
      const uint32_t page_size = (*db)->page_size();
      const uint64_t slot_at = uint64_t{page} * page_size + jet::PageLayout::For((*db)->version()).data_row_count_offset() + 2 + 2 * row;
      const uint16_t slot = U16(copy.Read(slot_at, 2), 0);
      copy.WriteU16(slot_at, static_cast<uint16_t>(slot - 20));
    }
    auto db = Database::Open(Env::Default(), copy.path());
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    auto report = CheckDatabase(**db);
    ASSERT_TRUE(report.ok()) << report.status().ToString();
    int long_value_defects = 0;
    std::string seen;
    for (const auto& d : report->defects) {
      seen += FormatDefect(d) + "\n";
      long_value_defects += d.kind == DefectKind::kLongValue;
    }
    EXPECT_EQ(long_value_defects, 2) << "the grown row and the shrunk one:\n" << seen;
    std::ostringstream sink;
    EXPECT_TRUE(DumpTables(**db, {}, sink).IsCorruption());
  }
}

}  // namespace
}  // namespace jet
