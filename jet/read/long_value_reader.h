// Reading rows by pointer and the long values of Memo and OLE cells: where a
// row's bytes are (one overflow hop followed), and the pieces of a long value
// (in its cell, in one row, or in a chain of rows), each bound checked. The
// reader, the check and the compaction read them through these.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/format/table_def.h"
#include "jet/io/pager.h"
#include "jet/util/bytes.h"
#include "jet/util/result.h"

namespace jet {

inline std::string RowLabel(RowPointer p) {
  return "page " + std::to_string(p.page) + " row " + std::to_string(p.row);
}

// Where a row's bytes are: the pointer's slot, or the slot its overflow
// pointers lead to. `bytes` points into the pager's page and stays valid
// until the next page read. `where` builds the label of an error (only then).
struct RowSpan {
  RowPointer data_pointer;
  uint32_t offset = 0;
  std::span<const uint8_t> bytes;
};

template <typename Where>
Result<RowSpan> LocateRow(Pager& pager, JetVersion version, RowPointer pointer, const Where& where) {
  auto label = [&](RowPointer at) { return pager.path() + ": " + where() + ": " + RowLabel(at); };
  JET_ASSIGN_OR_RETURN(auto page, pager.Read(pointer.page));
  if (page[0] != static_cast<uint8_t>(PageType::kData))
    return Status::Corruption(label(pointer) + ": page type is " + std::to_string(page[0]) + ", not a data page");
  JET_ASSIGN_OR_RETURN(RowSlot slot, DataPageSlot(page, version, pointer.page, pointer.row, pager.path()));
  if (slot.deleted()) return Status::NotFound(label(pointer) + ": the row is deleted");
  if (!slot.overflow()) return RowSpan{pointer, slot.start, page.subspan(slot.start, slot.end - slot.start)};
  if (slot.size() < 4) return Status::Corruption(label(pointer) + ": overflow pointer is shorter than 4 bytes");
  // One hop: the pointer must lead to a row flagged as its target (Jet moves
  // a row that grows again to a new place and rewrites the pointer; it does
  // not chain). A pointer that leads anywhere else would read another row's
  // bytes as this row's.
  const RowPointer at = RowPointer::FromStored(U32(page, slot.start));
  auto wrong = [&](const std::string& why) {
    return Status::Corruption(label(pointer) + ": overflow pointer leads to " + RowLabel(at) + ", " + why);
  };
  if (at.page >= pager.page_count())
    return wrong("past the end of the file (" + std::to_string(pager.page_count()) + " pages)");
  JET_ASSIGN_OR_RETURN(page, pager.Read(at.page));
  if (page[0] != static_cast<uint8_t>(PageType::kData))
    return wrong("a page of type " + std::to_string(page[0]) + ", not a data page");
  auto target = DataPageSlot(page, version, at.page, at.row, pager.path());
  if (!target.ok()) return target.status().IsIOError() ? target.status() : wrong("which does not read: " + target.status().message());
  if (!target->overflow_target()) return wrong("which is not flagged as the target of an overflow pointer");
  return RowSpan{at, target->start, page.subspan(target->start, target->size())};
}

// The row pointers a long value's chain has passed, to stop at a loop. Most
// chains are short; those stay in the fixed array.
class ChainGuard {
 public:
  // False when `at` was passed before.
  bool Pass(uint32_t at) {
    if (count_ < kInline) {
      for (size_t i = 0; i < count_; ++i)
        if (inline_[i] == at) return false;
      inline_[count_++] = at;
      return true;
    }
    if (more_.empty()) more_.insert(inline_.begin(), inline_.end());
    return more_.insert(at).second;
  }

 private:
  static constexpr size_t kInline = 16;
  std::array<uint32_t, kInline> inline_{};
  size_t count_ = 0;
  std::unordered_set<uint32_t> more_;
};

// Hands a chunk to a visitor that may return a Status (an error stops the walk).
template <typename Fn>
Status PassChunk(Fn& fn, std::span<const uint8_t> chunk) {
  if constexpr (std::is_same_v<std::invoke_result_t<Fn&, std::span<const uint8_t>>, Status>) {
    return fn(chunk);
  } else {
    fn(chunk);
    return Status::OK();
  }
}

// Calls `fn(chunk)` for the pieces of the long value a Memo/OLE cell refers
// to, in order, and checks the chain on the way. A chunk is valid during the
// call only, and `fn` must not read pages.
template <typename Where, typename Fn>
Status VisitLongValue(Pager& pager, JetVersion version, std::span<const uint8_t> cell, const Where& where, Fn&& fn) {
  const std::string& path = pager.path();
  if (cell.size() < 12)
    return Status::Corruption(path + ": " + where() + ": long value reference of " + std::to_string(cell.size()) +
                              " bytes, shorter than 12");
  uint32_t head = U32(cell, 0);
  uint32_t length = head & kLongValueLengthMask;
  uint32_t kind = head & kLongValueKindMask;
  RowPointer first = RowPointer::FromStored(U32(cell, 4));
  if (kind == kLongValueInline) {
    if (length > cell.size() - 12)
      return Status::Corruption(path + ": " + where() + ": inline long value of " + std::to_string(length) +
                                " bytes exceeds its cell");
    return PassChunk(fn, cell.subspan(12, length));
  }
  auto label = [&] { return where() + ": long value"; };
  if (kind == kLongValueSingleRow) {
    JET_ASSIGN_OR_RETURN(RowSpan loc, LocateRow(pager, version, first, label));
    if (!LongValueFillsRow(loc.bytes.size(), length))
      return Status::Corruption(path + ": " + label() + " at " + RowLabel(first) + ": claims " +
                                std::to_string(length) + " bytes, its row holds " + std::to_string(loc.bytes.size()) +
                                " (the row's bounds overlap a neighbour or leave bytes out)");
    return PassChunk(fn, loc.bytes.first(length));
  }
  if (kind != 0) return Status::Corruption(path + ": " + where() + ": long value reference of unknown kind");
  ChainGuard seen;
  uint64_t done = 0;
  RowPointer at = first;
  while (done < length) {
    if (at.is_null())
      return Status::Corruption(path + ": " + label() + " starting at " + RowLabel(first) + ": chain ends after " +
                                std::to_string(done) + " of " + std::to_string(length) + " bytes");
    if (!seen.Pass(at.ToStored()))
      return Status::Corruption(path + ": " + label() + " starting at " + RowLabel(first) + ": chain loops at " +
                                RowLabel(at));
    JET_ASSIGN_OR_RETURN(RowSpan loc, LocateRow(pager, version, at, label));
    if (loc.bytes.size() < 4)
      return Status::Corruption(path + ": " + label() + " at " + RowLabel(at) + ": chained row is shorter than 4 bytes");
    size_t take = static_cast<size_t>(std::min<uint64_t>(loc.bytes.size() - 4, length - done));
    if (take < loc.bytes.size() - 4 && !LongValueFillsRow(loc.bytes.size() - 4, length - done))
      return Status::Corruption(path + ": " + label() + " at " + RowLabel(at) + ": the last piece of " +
                                std::to_string(length - done) + " bytes lies in a row of " +
                                std::to_string(loc.bytes.size() - 4) +
                                " (the row's bounds overlap a neighbour)");
    JET_RETURN_IF_ERROR(PassChunk(fn, loc.bytes.subspan(4, take)));
    done += take;
    at = RowPointer::FromStored(U32(loc.bytes, 0));
  }
  return Status::OK();
}

}  // namespace jet
