// Where a table's rows went, by source page and slot: rows set page by page,
// a page met again after others, slots left out, and what a new table forgets.
#include <gtest/gtest.h>

#include "jet/compact/moved_rows.h"

namespace {

using jet::compact::MovedRows;

TEST(MovedRowsTest, AnswersEverySetRowAndZeroForTheRest) {
  MovedRows m(100);
  // Page 7 is met again after page 9, with a slot past its first run.
  const struct {
    uint32_t page, slot, pointer;
  } sets[] = {{7, 0, 0x101}, {7, 2, 0x102}, {9, 1, 0x201}, {7, 5, 0x103}, {3, 0, 0x301}, {9, 0, 0x202}};
  for (const auto& s : sets) m.Set(s.page, s.slot, s.pointer);
  for (const auto& s : sets) EXPECT_EQ(m.Get(s.page, s.slot), s.pointer) << "page " << s.page << " slot " << s.slot;
  const struct {
    uint32_t page, slot;
  } unset[] = {{7, 1}, {7, 3}, {7, 6}, {9, 2}, {3, 1}, {4, 0}, {99, 0}, {100, 0}, {UINT32_MAX, 0}};
  for (const auto& u : unset) EXPECT_EQ(m.Get(u.page, u.slot), 0u) << "page " << u.page << " slot " << u.slot;

  m.Set(100, 0, 0x999);  // past the source's pages: not kept
  EXPECT_EQ(m.Get(100, 0), 0u);

  m.Clear();
  for (const auto& s : sets) EXPECT_EQ(m.Get(s.page, s.slot), 0u) << "after Clear: page " << s.page;
  m.Set(9, 3, 0x401);
  EXPECT_EQ(m.Get(9, 3), 0x401u);
  EXPECT_EQ(m.Get(9, 1), 0u);
}

}  // namespace
