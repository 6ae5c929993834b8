// The long values of Memo and OLE cells: the pieces of a value (in its cell,
// in one row, or in a chain of rows), each bound checked, in one walk. The
// reader, the check and the compaction read strictly (VisitLongValue: the
// first defect is a Corruption naming file, where, page and row); the
// salvage reads as far as the value goes (VisitLongValuePrefix: the walk
// stops at the first defect and says how far it read). An I/O error is an
// error either way, never damage.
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
#include "jet/read/row_locate.h"
#include "jet/util/bytes.h"
#include "jet/util/result.h"

namespace jet {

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

// How far a tolerant walk of a long value read.
struct LongValueReach {
  uint64_t bytes = 0;     // handed to the visitor, from the value's start on
  bool complete = false;  // every byte the cell claims
  // Every piece handed on lay in the row its pointer names (no overflow hop):
  // a copy can read the same prefix again page by page.
  bool in_place = true;
  std::string defect;  // what stopped the walk, when not complete
};

namespace long_value_walk {

// The one walk. Strict (`kTolerant` false): a defect is a Corruption, and
// nothing of a piece that breaks a rule is handed on. Tolerant: the walk
// hands on what reads before the first defect, keeps the defect in `reach`
// and ends well; rows are read under `rows`. `reach` is used only when
// tolerant. Non-damage errors (I/O, the visitor's own) end the walk with
// that error either way.
template <bool kTolerant, typename Policy, typename Where, typename Fn>
Status Walk(Pager& pager, JetVersion version, std::span<const uint8_t> cell, const Policy& rows, const Where& where,
            Fn& fn, LongValueReach* reach) {
  auto path = [&]() -> const std::string& { return pager.path(); };
  auto defect = [&](std::string what) -> Status {
    if constexpr (kTolerant) {
      reach->defect = std::move(what);
      return Status::OK();
    } else {
      return Status::Corruption(std::move(what));
    }
  };
  // A row that does not read: damage for a tolerant walk, unless the read failed.
  auto unreadable = [&](const Status& s) -> Status {
    if constexpr (kTolerant) {
      if (s.IsIOError()) return s;
      reach->defect = s.message();
      return Status::OK();
    } else {
      return s;
    }
  };
  auto pass = [&](std::span<const uint8_t> chunk, bool in_place) -> Status {
    if constexpr (kTolerant) {
      reach->bytes += chunk.size();
      if (!in_place) reach->in_place = false;
    }
    return PassChunk(fn, chunk);
  };
  auto finish = [&]() -> Status {
    if constexpr (kTolerant) reach->complete = true;
    return Status::OK();
  };
  if (cell.size() < kLongValueCellSize)
    return defect(path() + ": " + where() + ": long value reference of " + std::to_string(cell.size()) +
                  " bytes, shorter than " + std::to_string(kLongValueCellSize));
  const uint32_t head = U32(cell, 0);
  const uint32_t length = head & kLongValueLengthMask;
  const uint32_t kind = head & kLongValueKindMask;
  const RowPointer first = RowPointer::FromStored(U32(cell, kLongValuePointerAt));
  if (kind == kLongValueInline) {
    const size_t room = cell.size() - kLongValueCellSize;
    if (length > room) {
      if constexpr (kTolerant) {
        JET_RETURN_IF_ERROR(pass(cell.subspan(kLongValueCellSize, room), true));
      }
      return defect(path() + ": " + where() + ": inline long value of " + std::to_string(length) +
                    " bytes exceeds its cell");
    }
    JET_RETURN_IF_ERROR(pass(cell.subspan(kLongValueCellSize, length), true));
    return finish();
  }
  auto label = [&] { return where() + ": long value"; };
  if (kind == kLongValueSingleRow) {
    auto located = row_locate::Locate(pager, version, {}, first, rows, label);
    if (!located.ok()) return unreadable(located.status());
    const RowSpan& loc = *located;
    const bool in_place = loc.data_pointer == first;
    if (!LongValueFillsRow(loc.bytes.size(), length)) {
      // A row shorter than its value lost the rest; one longer holds bytes of
      // a neighbour, and which of them are the value's is not known.
      if constexpr (kTolerant) {
        if (loc.bytes.size() < length) JET_RETURN_IF_ERROR(pass(loc.bytes, in_place));
      }
      return defect(path() + ": " + label() + " at " + RowLabel(first) + ": claims " + std::to_string(length) +
                    " bytes, its row holds " + std::to_string(loc.bytes.size()) +
                    " (the row's bounds overlap a neighbour or leave bytes out)");
    }
    JET_RETURN_IF_ERROR(pass(loc.bytes.first(length), in_place));
    return finish();
  }
  if (kind != kLongValueChain) return defect(path() + ": " + where() + ": long value reference of unknown kind");
  ChainGuard seen;
  uint64_t done = 0;
  RowPointer at = first;
  while (done < length) {
    if (at.is_null())
      return defect(path() + ": " + label() + " starting at " + RowLabel(first) + ": chain ends after " +
                    std::to_string(done) + " of " + std::to_string(length) + " bytes");
    if (!seen.Pass(at.ToStored()))
      return defect(path() + ": " + label() + " starting at " + RowLabel(first) + ": chain loops at " + RowLabel(at));
    auto located = row_locate::Locate(pager, version, {}, at, rows, label);
    if (!located.ok()) return unreadable(located.status());
    const RowSpan& loc = *located;
    if (loc.bytes.size() < 4)
      return defect(path() + ": " + label() + " at " + RowLabel(at) + ": chained row is shorter than 4 bytes");
    const size_t take = static_cast<size_t>(std::min<uint64_t>(loc.bytes.size() - 4, length - done));
    if (take < loc.bytes.size() - 4 && !LongValueFillsRow(loc.bytes.size() - 4, length - done))
      return defect(path() + ": " + label() + " at " + RowLabel(at) + ": the last piece of " +
                    std::to_string(length - done) + " bytes lies in a row of " +
                    std::to_string(loc.bytes.size() - 4) + " (the row's bounds overlap a neighbour)");
    const RowPointer next = RowPointer::FromStored(U32(loc.bytes, 0));
    JET_RETURN_IF_ERROR(pass(loc.bytes.subspan(4, take), loc.data_pointer == at));
    done += take;
    at = next;
  }
  return finish();
}

}  // namespace long_value_walk

// Calls `fn(chunk)` for the pieces of the long value a Memo/OLE cell refers
// to, in order, and checks the chain on the way: the first defect is a
// Corruption. A chunk is valid during the call only, and `fn` must not read
// pages.
template <typename Where, typename Fn>
Status VisitLongValue(Pager& pager, JetVersion version, std::span<const uint8_t> cell, const Where& where, Fn&& fn) {
  return long_value_walk::Walk<false>(pager, version, cell, kStrictRowRead, where, fn, nullptr);
}

// The same walk, reading rows under `rows`, for a value that may be cut
// short: `fn` gets the readable prefix (a value whose cell claims more than
// its cell or its single row holds keeps what they hold; a chain keeps the
// pieces before the first that breaks), and the result says how far it went
// and why it stopped. Only an I/O error or `fn`'s own is returned as an error.
template <typename Where, typename Fn>
Result<LongValueReach> VisitLongValuePrefix(Pager& pager, JetVersion version, std::span<const uint8_t> cell,
                                            const RowReadPolicy& rows, const Where& where, Fn&& fn) {
  LongValueReach reach;
  JET_RETURN_IF_ERROR(long_value_walk::Walk<true>(pager, version, cell, rows, where, fn, &reach));
  return reach;
}

}  // namespace jet
