// Row layouts built byte by byte: a Jet 4 row written before a column was
// added, a Jet 3 row longer than 256 bytes (whose offsets need the jump
// table), and rows whose offset tables are damaged.
#include <gtest/gtest.h>

#include "jet/format/row_layout.h"

namespace jet {
namespace {

ColumnDef Fixed(uint16_t number, uint16_t offset, uint16_t length) {
  ColumnDef c;
  c.name = "f" + std::to_string(number);
  c.type_code = static_cast<uint8_t>(ColumnType::kLong);
  c.number = number;
  c.fixed_offset = offset;
  c.length = length;
  c.flags = kColumnFixedLength;
  return c;
}

ColumnDef Var(uint16_t number, uint16_t var_index) {
  ColumnDef c;
  c.name = "v" + std::to_string(number);
  c.type_code = static_cast<uint8_t>(ColumnType::kText);
  c.number = number;
  c.var_index = var_index;
  return c;
}

ColumnDef Bool(uint16_t number) {
  ColumnDef c;
  c.name = "b" + std::to_string(number);
  c.type_code = static_cast<uint8_t>(ColumnType::kBoolean);
  c.number = number;
  c.flags = kColumnFixedLength;
  return c;
}

// Four column slots: a Long, a Text, a Text added after the row was written
// (the row stores only one variable column), and a Boolean set to true.
const std::vector<uint8_t> kJet4Row = {
    0x04, 0x00,              // column count
    0x07, 0x00, 0x00, 0x00,  // fixed area: the Long
    'a', 0, 'b', 0,          // variable data
    0x0A, 0x00,              // end of variable data
    0x06, 0x00,              // offset of variable column 0
    0x01, 0x00,              // variable columns stored
    0x0B,                    // null mask: columns 0, 1 and 3 set
};

TEST(RowLayoutTest, Jet4RowOlderThanAColumn) {
  auto layout = ParseRowLayout(kJet4Row, JetVersion::kJet4, 2);
  ASSERT_TRUE(layout.ok()) << layout.status().ToString();
  EXPECT_EQ(layout->column_count, 4);
  EXPECT_EQ(layout->var_count(), 1);

  struct Case {
    ColumnDef column;
    bool present;
    uint32_t offset, length;
    bool bool_value;
  } cases[] = {
      {Fixed(0, 0, 4), true, 2, 4, false},
      {Var(1, 0), true, 6, 4, false},
      {Var(2, 1), false, 0, 0, false},     // added later: not in this row
      {Bool(3), true, 0, 0, true},
      {Fixed(4, 4, 4), false, 0, 0, false},  // beyond the row's column count
  };
  for (const auto& c : cases) {
    auto cell = LocateCell(kJet4Row, *layout, c.column);
    ASSERT_TRUE(cell.ok()) << c.column.name << ": " << cell.status().ToString();
    EXPECT_EQ(cell->present, c.present) << c.column.name;
    EXPECT_EQ(cell->bool_value, c.bool_value) << c.column.name;
    if (c.present && c.column.type() != ColumnType::kBoolean) {
      EXPECT_EQ(cell->offset, c.offset) << c.column.name;
      EXPECT_EQ(cell->length, c.length) << c.column.name;
    }
  }
  // A fixed column that would reach into the variable data is refused.
  EXPECT_TRUE(LocateCell(kJet4Row, *layout, Fixed(0, 2, 4)).status().IsCorruption());
}

TEST(RowLayoutTest, Jet3RowWithJumpTable) {
  // Three variable columns of 200, 100 and 50 bytes: the third starts past
  // byte 256, so its one-byte offset needs the jump table's help.
  std::vector<uint8_t> row(358, 0);
  row[0] = 3;
  for (int i = 1; i <= 350; ++i) row[i] = static_cast<uint8_t>(i);
  row[351] = 351 - 256;  // end of variable data
  row[352] = 301 - 256;  // variable column 2
  row[353] = 201;        // variable column 1
  row[354] = 1;          // variable column 0
  row[355] = 2;          // jump table: entry 2 is the first past 256
  row[356] = 3;          // variable columns stored
  row[357] = 0x07;       // null mask
  auto layout = ParseRowLayout(row, JetVersion::kJet3, 3);
  ASSERT_TRUE(layout.ok()) << layout.status().ToString();
  EXPECT_EQ(layout->var_offsets, (std::vector<uint16_t>{1, 201, 301, 351}));
  auto cell = LocateCell(row, *layout, Var(2, 2));
  ASSERT_TRUE(cell.ok());
  EXPECT_EQ(cell->offset, 301u);
  EXPECT_EQ(cell->length, 50u);
}

// A Jet 3 row a little over 256 bytes long has one jump table byte even when
// no offset passes 256: the byte is then a filler (0xFF) that marks nothing.
TEST(RowLayoutTest, Jet3JumpTableOfAFillerOnly) {
  // A text of 237 bytes and a memo cell of 17 bytes: the row is 261 bytes.
  std::vector<uint8_t> row = {2};
  row.insert(row.end(), 237, 'x');
  const size_t memo_at = row.size();
  row.insert(row.end(), 17, 0);
  const size_t end = row.size();
  row.insert(row.end(), {static_cast<uint8_t>(end), static_cast<uint8_t>(memo_at), 1, 0xFF, 2, 0x03});
  ASSERT_GT(row.size(), 256u);
  auto layout = ParseRowLayout(row, JetVersion::kJet3, 2);
  ASSERT_TRUE(layout.ok()) << layout.status().ToString();
  EXPECT_EQ(layout->var_offsets, (std::vector<uint16_t>{1, static_cast<uint16_t>(memo_at), static_cast<uint16_t>(end)}));
  auto cell = LocateCell(row, *layout, Var(1, 1));
  ASSERT_TRUE(cell.ok());
  EXPECT_EQ(cell->offset, memo_at);
  EXPECT_EQ(cell->length, 17u);
}

TEST(RowLayoutTest, DamagedRowsAreRefused) {
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"offsets out of order", 12, {0x0B, 0x00}},
      {"offset past the offset table", 10, {0x40, 0x00}},
      {"more variable columns than fit", 14, {0x30, 0x00}},
      {"null mask larger than the row", 0, {0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    auto row = kJet4Row;
    std::copy(c.bytes.begin(), c.bytes.end(), row.begin() + c.at);
    EXPECT_TRUE(ParseRowLayout(row, JetVersion::kJet4, 2).status().IsCorruption()) << c.what;
  }
  EXPECT_TRUE(ParseRowLayout(std::vector<uint8_t>{0x04}, JetVersion::kJet4, 2).status().IsCorruption());
}

}  // namespace
}  // namespace jet
