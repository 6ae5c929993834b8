// The compactor finds the long value cells it rewrites (and the id cells of
// the catalog) with its own small row reader; on every row of every fixture
// it must agree with the engine's reader about where those cells lie.
#include <gtest/gtest.h>

#include <map>

#include "compact_test_util.h"
#include "jet/compact/compact_source.h"
#include "jet/read/database.h"
#include "jet/format/row_layout.h"

namespace jet {
namespace {

TEST(CompactSourceTest, FindsTheSameCellsAsTheReaderOnEveryFixtureRow) {
  uint64_t long_value_cells = 0, fixed_cells = 0;
  for (const auto& fixture : compacttest::MdbFixtures()) {
    SCOPED_TRACE(fixture);
    compacttest::ScratchDir dir;
    auto db = Database::Open(Env::Default(), dir.CopyFixture(fixture));
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    const auto L = PageLayout::For((*db)->version());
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

namespace jet {
namespace {

// Jet 3 rows longer than 256 bytes locate their variable cells through a
// jump table, which may end in a filler entry; the fixtures hold only one
// such row, so two are made here.
TEST(CompactSourceTest, FindsLongValueCellsBehindAJet3JumpTable) {
  struct Case {
    const char* name;
    size_t text_length;   // a text cell before the long value cell
    uint8_t jump;         // the jump table's single entry
  } cases[] = {
      {"the long value cell lies past byte 256", 300, 1},
      {"the jump entry is a filler", 237, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Columns: 0 a text (variable slot 0), 1 a memo (variable slot 1).
    std::vector<uint8_t> row = {2};
    const size_t text_at = row.size();
    row.insert(row.end(), c.text_length, 'x');
    const size_t memo_at = row.size();
    std::vector<uint8_t> memo = {5, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};  // inline, 5 bytes follow
    memo.insert(memo.end(), {'h', 'e', 'l', 'l', 'o'});
    row.insert(row.end(), memo.begin(), memo.end());
    const size_t eod = row.size();
    // Offsets in reverse (end of data, memo, text), the jump table, the
    // variable count, the null mask (both columns present).
    row.push_back(static_cast<uint8_t>(eod));
    row.push_back(static_cast<uint8_t>(memo_at));
    row.push_back(static_cast<uint8_t>(text_at));
    row.push_back(c.jump);
    row.push_back(2);
    row.push_back(0x03);
    ASSERT_GT(row.size(), 256u);

    compact::SourceTable t;
    compact::SourceColumn text, memo_col;
    text.name = "text";
    text.type = 0x0A;
    text.number = 0;
    text.var_index = 0;
    memo_col.name = "memo";
    memo_col.type = 0x0C;
    memo_col.number = 1;
    memo_col.var_index = 1;
    t.columns = {text, memo_col};
    auto cells = compact::LongValueCells(PageLayout::For(JetVersion::kJet3), t, row);
    ASSERT_TRUE(cells.ok()) << cells.status().ToString();
    ASSERT_EQ(cells->size(), 1u);
    EXPECT_EQ((*cells)[0].offset, memo_at);
    EXPECT_EQ((*cells)[0].length, memo.size());

    // The reader agrees.
    auto layout = ParseRowLayout(row, JetVersion::kJet3, 2);
    ASSERT_TRUE(layout.ok()) << layout.status().ToString();
    ColumnDef reader_memo;
    reader_memo.type_code = 0x0C;
    reader_memo.number = 1;
    reader_memo.var_index = 1;
    auto slice = LocateCell(row, *layout, reader_memo);
    ASSERT_TRUE(slice.ok());
    EXPECT_EQ(slice->offset, memo_at);
    EXPECT_EQ(slice->length, memo.size());
  }
}

}  // namespace
}  // namespace jet
