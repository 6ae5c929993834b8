// A table spread over hundreds of pages, made from a fixture by repeating its
// data pages: the source's usage map is a reference map, and so must the
// copy's maps be where their pages no longer fit an inline map (the table's
// map, and the global map once the file passes its inline range).
#include <gtest/gtest.h>

#include <sstream>

#include "compact_test_util.h"
#include "inflate.h"
#include "jet/format/data_page.h"
#include "jet//compact/compact_catalog.h"
#include "jet/compact/compact_source.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/engine.h"

namespace jet {
namespace {

using compacttest::ScratchDir;

TEST(CompactLargeTest, ManyPagesNeedReferenceMapsAndReadBackTheSame) {
  struct Case {
    const char* fixture;
    uint32_t rows;  // in Table1
    uint32_t copies;
  } cases[] = {{"V2000/compIndexTestV2000.mdb", 512, 250}, {"V1997/testIndexCodesV1997.mdb", 275, 1000}};
  for (const auto& c : cases) {
  SCOPED_TRACE(c.fixture);
  ScratchDir dir;
  std::string source = dir.CopyFixture(c.fixture);
  const uint32_t copies = c.copies;
  Status made = compacttest::InflateTable(source, "Table1", copies);
  ASSERT_TRUE(made.ok()) << made.ToString();

  std::string copy = dir.File("copy.mdb");
  Status s = CompactDatabase(Env::Default(), source, copy);
  ASSERT_TRUE(s.ok()) << s.ToString();

  auto a = Database::Open(Env::Default(), source);
  auto b = Database::Open(Env::Default(), copy);
  ASSERT_TRUE(a.ok() && b.ok());
  std::ostringstream dump_a, dump_b;
  ASSERT_TRUE(DumpTables(**a, {"Table1"}, dump_a).ok());
  ASSERT_TRUE(DumpTables(**b, {"Table1"}, dump_b).ok());
  EXPECT_EQ(dump_b.str(), dump_a.str());
  auto def = (*b)->ReadTableDef("Table1");
  ASSERT_TRUE(def.ok());
  EXPECT_EQ(def->row_count, c.rows * (copies + 1));

  // The map rows' first byte tells their kind: 1 for a reference map.
  auto map_kind = [&](RowPointer where) -> int {
    auto page = (*b)->pager().ReadCopy(where.page);
    EXPECT_TRUE(page.ok());
    auto slot = DataPageSlot(*page, (*b)->version(), where.page, where.row, "copy");
    EXPECT_TRUE(slot.ok());
    return (*page)[slot->start];
  };
  EXPECT_EQ(map_kind(def->used_pages), 1) << "the table's pages span more than an inline map";
  EXPECT_EQ(map_kind(RowPointer{1, 0}), 1) << "the file is longer than the inline global map covers";
  auto global = (*b)->GlobalUsageMap();
  ASSERT_TRUE(global.ok());
  EXPECT_TRUE(global->pages().empty());
  EXPECT_EQ(global->first_page_past_end(), compacttest::ReadAll(copy).size() / (*b)->page_size());
  EXPECT_LT(compacttest::ReadAll(copy).size(), compacttest::ReadAll(source).size());
  }
}

}  // namespace
}  // namespace jet
