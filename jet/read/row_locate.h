// Reading a row by pointer: where its bytes are, one overflow hop followed,
// each bound checked, under a policy that says how much damage the caller
// reads past. The check, the dump and the compaction read strictly; the
// salvage reads rows Jet flagged deleted where their bytes still stand and
// follows a pointer to a row that lacks the target flag. The rules of the
// format are the same for both and written here once.
#pragma once

#include <span>
#include <string>

#include "jet/format/data_page.h"
#include "jet/format/limits.h"
#include "jet/format/page_layout.h"
#include "jet/format/table_def.h"
#include "jet/io/pager.h"
#include "jet/util/bytes.h"
#include "jet/util/result.h"

namespace jet {

inline std::string RowLabel(RowPointer p) {
  return "page " + std::to_string(p.page) + " row " + std::to_string(p.row);
}

// How much a read of a row by pointer tolerates. An I/O error is an error
// under every policy, never damage.
struct RowReadPolicy {
  // A row flagged deleted is read as it stands instead of being NotFound
  // (Jet leaves the bytes of a deleted long value row in place).
  bool deleted_rows_ok = false;
  // The row an overflow pointer leads to must carry the target flag.
  bool require_target_flag = true;
  // Not 0: the row an overflow pointer leads to must also lie on a data page
  // of this table (its definition page).
  uint32_t owner = 0;
};
// The strict policy (that of the check, the dump and the compaction) as a
// type of its own: every row they read goes through it, and its rules then
// cost no test at run time.
struct StrictRowRead {
  static constexpr bool deleted_rows_ok = false;
  static constexpr bool require_target_flag = true;
  static constexpr uint32_t owner = 0;
};
inline constexpr StrictRowRead kStrictRowRead{};

// Where a row's bytes are: the pointer's slot, or the slot its overflow
// pointer leads to. `bytes` points into the pager's page (or the page given)
// and stays valid until the next page read.
struct RowSpan {
  RowPointer data_pointer;
  uint32_t offset = 0;
  std::span<const uint8_t> bytes;
};

namespace row_locate {

// The row `pointer` names; its page is `page` where the caller has it at
// hand (else empty: the page is read). `Policy` is a RowReadPolicy or
// StrictRowRead.
template <typename Policy, typename Where>
Result<RowSpan> Locate(Pager& pager, JetVersion version, std::span<const uint8_t> page, RowPointer pointer,
                       const Policy& policy, const Where& where) {
  auto label = [&](RowPointer at) { return pager.path() + ": " + where() + ": " + RowLabel(at); };
  if (page.empty()) {
    JET_ASSIGN_OR_RETURN(page, pager.Read(pointer.page));
  }
  if (page[0] != static_cast<uint8_t>(PageType::kData))
    return Status::Corruption(label(pointer) + ": page type is " + std::to_string(page[0]) + ", not a data page");
  JET_ASSIGN_OR_RETURN(RowSlot slot, DataPageSlot(page, version, pointer.page, pointer.row, pager.path()));
  if (slot.deleted() && !policy.deleted_rows_ok) return Status::NotFound(label(pointer) + ": the row is deleted");
  RowPointer at = pointer;
  // Jet moves a row that grows again to a new place and rewrites the
  // pointer; it does not chain. A pointer that leads anywhere else would read
  // another row's bytes as this row's.
  for (uint32_t hop = 0; slot.overflow(); ++hop) {
    if (hop == kMaxOverflowHops)
      return Status::Corruption(label(pointer) + ": overflow pointer leads to " + RowLabel(at) +
                                ", which is another overflow pointer");
    if (slot.size() < 4) return Status::Corruption(label(at) + ": overflow pointer is shorter than 4 bytes");
    at = RowPointer::FromStored(U32(page, slot.start));
    auto wrong = [&](const std::string& why) {
      return Status::Corruption(label(pointer) + ": overflow pointer leads to " + RowLabel(at) + ", " + why);
    };
    if (at.page >= pager.page_count())
      return wrong("past the end of the file (" + std::to_string(pager.page_count()) + " pages)");
    JET_ASSIGN_OR_RETURN(page, pager.Read(at.page));
    if (page[0] != static_cast<uint8_t>(PageType::kData))
      return wrong("a page of type " + std::to_string(page[0]) + ", not a data page");
    auto target = DataPageSlot(page, version, at.page, at.row, pager.path());
    if (!target.ok())
      return target.status().IsIOError() ? target.status() : wrong("which does not read: " + target.status().message());
    slot = *target;
    if (policy.require_target_flag && !slot.overflow_target())
      return wrong("which is not flagged as the target of an overflow pointer");
    if (policy.owner != 0 && U32(page, PageLayout::kOwnerOffset) != policy.owner)
      return wrong("which lies on a data page of another table");
  }
  return RowSpan{at, slot.start, page.subspan(slot.start, slot.size())};
}

}  // namespace row_locate

// The row `pointer` names, its page read through `pager`. `where` builds the
// label of an error (only then).
template <typename Policy, typename Where>
Result<RowSpan> LocateRow(Pager& pager, JetVersion version, RowPointer pointer, const Policy& policy,
                          const Where& where) {
  return row_locate::Locate(pager, version, {}, pointer, policy, where);
}

template <typename Where>
Result<RowSpan> LocateRow(Pager& pager, JetVersion version, RowPointer pointer, const Where& where) {
  return row_locate::Locate(pager, version, {}, pointer, kStrictRowRead, where);
}

// The same, where the caller holds page `pointer.page` already (`page`).
template <typename Policy, typename Where>
Result<RowSpan> LocateRowOnPage(Pager& pager, JetVersion version, std::span<const uint8_t> page, RowPointer pointer,
                                const Policy& policy, const Where& where) {
  return row_locate::Locate(pager, version, page, pointer, policy, where);
}

}  // namespace jet
