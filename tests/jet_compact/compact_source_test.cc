// The compactor finds the long value cells it rewrites (and the id cells of
// the catalog) with its own small row reader; on every row of every fixture
// it must agree with the engine's reader about where those cells lie.
#include <gtest/gtest.h>

#include <map>

#include "compact_test_util.h"
#include "jet/compact_source.h"
#include "jet/database.h"
#include "jet/row_layout.h"

namespace jet {
namespace {

TEST(CompactSourceTest, FindsTheSameCellsAsTheReaderOnEveryFixtureRow) {
  uint64_t long_value_cells = 0, fixed_cells = 0;
  for (const auto& fixture : compacttest::MdbFixtures()) {
    SCOPED_TRACE(fixture);
    compacttest::ScratchDir dir;
    auto db = Database::Open(Env::Default(), dir.CopyFixture(fixture));
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    const auto L = writer::PageLayout::For((*db)->version());
    compact::Source src((*db)->pager(), L);
    for (const auto& entry : (*db)->Tables()) {
      SCOPED_TRACE(entry.name);
      auto def = (*db)->ReadTableDef(entry.table_page());
      ASSERT_TRUE(def.ok());
      auto mine = src.ReadTable(entry.table_page(), entry.name);
      ASSERT_TRUE(mine.ok()) << mine.status().ToString();
      ASSERT_EQ(mine->columns.size(), def->columns.size());
      auto rows = (*db)->OpenRows(*def, RowCursorOptions{false, false});
      ASSERT_TRUE(rows.ok());
      while (true) {
        auto more = (*rows)->Next();
        ASSERT_TRUE(more.ok()) << more.status().ToString();
        if (!*more) break;
        const auto& bytes = (*rows)->row().bytes;
        auto layout = ParseRowLayout(bytes, (*db)->version(), def->var_column_count);
        ASSERT_TRUE(layout.ok());
        auto cells = compact::LongValueCells(L, *mine, bytes);
        ASSERT_TRUE(cells.ok()) << cells.status().ToString();
        std::map<uint16_t, compact::CellSpan> by_number;
        for (const auto& c : *cells) by_number[c.column->number] = c;
        size_t k = 0;
        for (size_t i = 0; i < def->columns.size(); ++i) {
          const auto& col = def->columns[i];
          auto slice = LocateCell(bytes, *layout, col);
          ASSERT_TRUE(slice.ok());
          if (col.is_long_value() && !col.is_fixed()) {
            if (!slice->present || slice->length == 0) continue;
            auto found = by_number.find(col.number);
            ASSERT_NE(found, by_number.end()) << "column " << col.name << " missed";
            EXPECT_EQ(found->second.offset, slice->offset) << col.name;
            EXPECT_EQ(found->second.length, slice->length) << col.name;
            ++k;
            ++long_value_cells;
          } else if (col.is_fixed() && col.type() != ColumnType::kBoolean) {
            const auto* my_col = mine->ColumnByNumber(col.number);
            ASSERT_NE(my_col, nullptr) << col.name;
            auto at = compact::FixedCellOffset(L, *my_col, bytes);
            ASSERT_TRUE(at.ok());
            EXPECT_EQ(*at == compact::kNoCell ? 0u : *at, slice->present ? slice->offset : 0u) << col.name;
            ++fixed_cells;
          }
        }
        EXPECT_EQ(k, cells->size()) << "cells the reader does not see";
      }
    }
  }
  EXPECT_GT(long_value_cells, 100u);
  EXPECT_GT(fixed_cells, 1000u);
}

}  // namespace
}  // namespace jet
