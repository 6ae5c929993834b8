// The one walk of rows by pointer and of long values, under the strict
// policy of the check, the dump and the compaction and the tolerant one of
// the salvage: small files of long value pages built with the engine's page
// builder, each with one defect, and what each policy makes of it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jet/format/long_value.h"
#include "jet/format/page_layout.h"
#include "jet/io/mem_env.h"
#include "jet/io/pager.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/row_locate.h"
#include "jet/util/bytes.h"
#include "jet/write/data_page_builder.h"
#include "tests/support/fault_env.h"

namespace jet {
namespace {

// Every page, cell and walk below uses Jet 4, so `kLayout` gives the page size and header sizes
// that both `Image` and the pager rely on.
constexpr JetVersion kVersion = JetVersion::kJet4;
const PageLayout kLayout = PageLayout::For(kVersion);
// The salvage row policy lets deleted rows through and follows an overflow pointer to a row
// without the target flag. This is why the "flagged deleted" and "hop without the target flag"
// cases fail strictly but read whole here.
constexpr RowReadPolicy kSalvageRows{.deleted_rows_ok = true, .require_target_flag = false};
constexpr uint16_t kTargetFlag = kRowDeletedFlag;  // a target carries the deleted flag alone

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Pages 1, 2, ... of a file (page 0 stays empty), rows added page by page.
class Pages {
 public:
  // Where the next row added to `page` will be.
  RowPointer Next(uint32_t page) { return {page, static_cast<uint16_t>(Builder(page).row_count())}; }
  // The row index is whatever the builder's `Add` returns, and the row's flags are kept apart
  // under its stored pointer until `Image` lays them over the page.
  RowPointer Add(uint32_t page, const std::vector<uint8_t>& row, uint16_t flags = 0) {
    writer::DataPageBuilder& b = Builder(page);
    const RowPointer at{page, static_cast<uint16_t>(b.Add(row))};
    // `Image` looks up each row's flags with `at`, so every row must pass through here. Rows added
    // with no flags record 0.
    flags_[at.ToStored()] = flags;
    return at;
  }
  // A chain piece: the next piece's pointer, then the bytes.
  RowPointer Piece(uint32_t page, RowPointer next, const std::string& bytes, uint16_t flags = 0) {
    // A piece row starts with 4 bytes holding the next piece's stored pointer. A default
    // `RowPointer` ends the chain.
    std::vector<uint8_t> row(4);
    Put32(row, 0, next.ToStored());
    auto b = Bytes(bytes);
    row.insert(row.end(), b.begin(), b.end());
    return Add(page, row, flags);
  }
  // An overflow pointer to `to`.
  RowPointer Pointer(uint32_t page, RowPointer to) {
    // An overflow pointer row is just the 4-byte stored target, marked with the overflow flag.
    std::vector<uint8_t> row(4);
    Put32(row, 0, to.ToStored());
    return Add(page, row, kRowOverflowFlag);
  }
  std::vector<uint8_t> Image() const {
    // The file reaches the highest page built, and pages not built stay zero. For example,
    // builders on pages 1, 2 and 3 give 4 pages of `page_size` bytes. With no builders the file is
    // one empty page.
    const size_t pages = builders_.empty() ? 1 : builders_.rbegin()->first + 1;
    std::vector<uint8_t> file(kLayout.page_size * pages, 0);
    for (const auto& [page, b] : builders_) {
      std::vector<uint8_t> bytes = b.page();
      for (uint32_t r = 0; r < b.row_count(); ++r) {
        // Row r's offset slot sits 2·r bytes after the data page header. The flag bits are ORed
        // into that 16-bit slot over the offset the builder wrote.
        const uint32_t at = kLayout.data_header_size() + 2 * r;
        Put16(bytes, at, static_cast<uint16_t>(U16(bytes, at) | flags_.at(RowPointer{page, static_cast<uint16_t>(r)}.ToStored())));
      }
      // Each page lands at page × `page_size`, so page 2 starts at twice the page size.
      std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(page * kLayout.page_size));
    }
    return file;
  }

 private:
  // Builders are made on first use, including by `Next`, which then sees `row_count` 0.
  writer::DataPageBuilder& Builder(uint32_t page) {
    auto it = builders_.find(page);
    if (it == builders_.end())
      it = builders_.emplace(page, page == 1 ? writer::DataPageBuilder(kLayout, 7)
                                             : writer::DataPageBuilder::MakeLongValuePage(kLayout)).first;
    return it->second;
  }
  std::map<uint32_t, writer::DataPageBuilder> builders_;
  std::map<uint32_t, uint16_t> flags_;
};

// The head word holds the claimed length ORed with the kind bits, e.g. 26 | `kLongValueChain`. The
// first row's pointer goes at `kLongValuePointerAt`, and the remaining bytes stay zero.
std::vector<uint8_t> Cell(uint32_t head, RowPointer first) {
  std::vector<uint8_t> cell(kLongValueCellSize, 0);
  Put32(cell, 0, head);
  Put32(cell, kLongValuePointerAt, first.ToStored());
  return cell;
}

// The image as a file in `env`, read by a pager.
struct Opened {
  std::unique_ptr<RandomAccessFile> file;
  std::unique_ptr<Pager> pager;
  Pager& operator*() { return *pager; }
};
// The file name becomes the prefix of every strict error message, which the walk test checks as
// "lv.mdb: ".
Opened Open(MemEnv& env, const std::vector<uint8_t>& image) {
  env.AddFile("lv.mdb", image);
  auto file = env.OpenForRead("lv.mdb");
  EXPECT_TRUE(file.ok());
  // The file is kept beside the pager because the pager is built on a reference to it. The
  // unique_ptr keeps that object's address fixed when `Opened` is moved out of `Open`.
  Opened opened{std::move(file).value(), nullptr};
  opened.pager = std::make_unique<Pager>(*opened.file, kLayout.page_size);
  return opened;
}

// Each entry is one small file with one defect, and states what both the strict walk and the
// salvage walk must make of it.
struct Damage {
  const char* name;
  // Builds the pages and returns the cell.
  std::function<std::vector<uint8_t>(Pages&)> build;
  // Strict: what the walk returns (empty: the value reads whole).
  const char* strict_error;
  // Tolerant: the prefix handed on, whether whole, whether in place, and the defect.
  std::string prefix;
  // `complete` is whether the tolerant walk got every claimed byte. `in_place` is false in just
  // the two cases whose bytes were read behind an overflow hop.
  bool complete;
  bool in_place;
  const char* defect;
};

// The pieces "0123456789", "abcdefghij", "KLMNOP" (26 bytes) on page 2,
// chained; `claimed` is the length the cell gives.
std::vector<uint8_t> Chain(Pages& p, uint32_t claimed, uint16_t second_flags = 0) {
  // The pieces take the next three rows of page 2, so `b` and `c` can be computed before they
  // exist. This relies on `Piece` adding rows in sequence. The pieces hold 10 + 10 + 6 = 26 bytes.
  const RowPointer a = p.Next(2);
  const RowPointer b{2, static_cast<uint16_t>(a.row + 1)}, c{2, static_cast<uint16_t>(a.row + 2)};
  p.Piece(2, b, "0123456789");
  p.Piece(2, c, "abcdefghij", second_flags);
  p.Piece(2, RowPointer{}, "KLMNOP");
  return Cell(claimed | kLongValueChain, a);
}

const Damage kDamages[] = {
    {"sound chain", [](Pages& p) { return Chain(p, 26); }, "", "0123456789abcdefghijKLMNOP", true, true, ""},
    {"chain cut short", [](Pages& p) { return Chain(p, 30); }, "chain ends after 26 of 30 bytes",
     "0123456789abcdefghijKLMNOP", false, true, "chain ends after 26 of 30 bytes"},
    {"chain loops",
     [](Pages& p) {
       // The second piece points back to the first. With 30 claimed, the walk has 20 bytes when it
       // meets page 2 row 0 again.
       const RowPointer a = p.Next(2);
       p.Piece(2, RowPointer{2, static_cast<uint16_t>(a.row + 1)}, "0123456789");
       p.Piece(2, a, "abcdefghij");
       return Cell(30 | kLongValueChain, a);
     },
     "chain loops at page 2 row 0", "0123456789abcdefghij", false, true, "chain loops at page 2 row 0"},
    {"chain piece flagged deleted", [](Pages& p) { return Chain(p, 26, kTargetFlag); }, "the row is deleted",
     "0123456789abcdefghijKLMNOP", true, true, ""},
    {"last piece in a longer row", [](Pages& p) { return Chain(p, 24); },
     "the last piece of 4 bytes lies in a row of 6", "0123456789abcdefghij", false, true,
     "the last piece of 4 bytes lies in a row of 6"},
    {"chain pointer past the end of the file",
     [](Pages& p) {
       // This piece only makes page 2 exist. The cell points to page 99 of a three-page file, so
       // no bytes are handed on.
       p.Piece(2, RowPointer{}, "0123456789");
       return Cell(10 | kLongValueChain, RowPointer{99, 0});
     },
     "past the end of the file", "", false, true, "past the end of the file"},
    {"chain piece behind an overflow hop without the target flag",
     [](Pages& p) {
       // The chain goes a → hop → moved. The moved piece on page 3 lacks the target flag, so only
       // the salvage policy follows the hop, reaching 20 bytes.
       const RowPointer moved = p.Piece(3, RowPointer{}, "abcdefghij");
       const RowPointer hop = p.Pointer(2, moved);
       const RowPointer a = p.Piece(2, hop, "0123456789");
       return Cell(20 | kLongValueChain, a);
     },
     "which is not flagged as the target of an overflow pointer", "0123456789abcdefghij", true, false, ""},
    {"single row behind a hop to a flagged target",
     [](Pages& p) {
       // Here the target carries the flag, so both policies read the ten bytes through the hop.
       const RowPointer moved = p.Add(3, Bytes("0123456789"), kTargetFlag);
       return Cell(10 | kLongValueSingleRow, p.Pointer(2, moved));
     },
     "", "0123456789", true, false, ""},
    {"single row behind two hops",
     [](Pages& p) {
       // The first hop lands on a second overflow pointer. The strict walk objects that this row
       // lacks the target flag, while the tolerant walk names it as another pointer and hands on
       // nothing.
       const RowPointer row = p.Add(3, Bytes("0123456789"));
       const RowPointer second = p.Pointer(3, row);
       return Cell(10 | kLongValueSingleRow, p.Pointer(2, second));
     },
     "which is not flagged as the target of an overflow pointer", "", false, true, "which is another overflow pointer"},
    {"inline value longer than its cell",
     [](Pages&) {
       // Only the five bytes "vwxyz" follow the cell's fixed part against a claimed 8, and the
       // tolerant walk hands on those five.
       auto cell = Cell(8 | kLongValueInline, RowPointer{});
       for (char ch : std::string("vwxyz")) cell.push_back(static_cast<uint8_t>(ch));
       return cell;
     },
     "inline long value of 8 bytes exceeds its cell", "vwxyz", false, true, "exceeds its cell"},
    {"single row value longer than its row",
     [](Pages& p) { return Cell(12 | kLongValueSingleRow, p.Add(2, Bytes("0123456789"))); },
     "claims 12 bytes, its row holds 10", "0123456789", false, true, "claims 12 bytes, its row holds 10"},
    {"single row value shorter than its row",
     [](Pages& p) { return Cell(8 | kLongValueSingleRow, p.Add(2, Bytes("0123456789"))); },
     "claims 8 bytes, its row holds 10", "", false, true, "claims 8 bytes, its row holds 10"},
    {"reference shorter than a cell", [](Pages&) { return std::vector<uint8_t>(8, 0); }, "shorter than 12", "", false,
     true, "shorter than 12"},
    {"reference of unknown kind", [](Pages& p) { return Cell(10 | kLongValueKindMask, p.Add(2, Bytes("0123456789"))); },
     "of unknown kind", "", false, true, "of unknown kind"},
};

// Every case runs on a fresh `Pages` and `MemEnv`, so no row or file leaks from one case into the
// next.
TEST(LongValueWalk, EachPolicyOnDamagedValues) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    Pages pages;
    const std::vector<uint8_t> cell = d.build(pages);
    MemEnv env;
    auto pager = Open(env, pages.Image());
    auto where = [] { return std::string("table \"T\": column \"M\""); };

    std::string strict;
    Status s = VisitLongValue(*pager, kVersion, cell, where,
                              [&](std::span<const uint8_t> c) { strict.append(c.begin(), c.end()); });
    // An empty `strict_error` means the strict walk must succeed, and it must then visit exactly
    // the whole value, which equals `prefix`.
    if (*d.strict_error == '\0') {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(strict, d.prefix);
    } else {
      // The strict walk may report the defect as either Corruption or NotFound (e.g. past the end
      // of the file), but the message must contain the expected text.
      EXPECT_TRUE(s.IsCorruption() || s.IsNotFound()) << s.ToString();
      EXPECT_NE(s.message().find(d.strict_error), std::string::npos) << s.message();
      // `rfind` from position 0 only matches at the start, so this checks that the message begins
      // with the file name.
      EXPECT_EQ(s.message().rfind("lv.mdb: ", 0), 0u) << s.message();
    }

    std::string tolerant;
    auto reach = VisitLongValuePrefix(*pager, kVersion, cell, kSalvageRows, where,
                                      [&](std::span<const uint8_t> c) { tolerant.append(c.begin(), c.end()); });
    // Under the salvage policy a damaged value is never an error. The defect comes back in
    // `defect`, beside the bytes reached.
    ASSERT_TRUE(reach.ok()) << reach.status().ToString();
    EXPECT_EQ(tolerant, d.prefix);
    // The reported byte count must agree with what the visitor received: 26 for a sound chain, 0
    // when the first row is never reached.
    EXPECT_EQ(reach->bytes, d.prefix.size());
    EXPECT_EQ(reach->complete, d.complete);
    EXPECT_EQ(reach->in_place, d.in_place);
    if (*d.defect == '\0') {
      EXPECT_EQ(reach->defect, "");
    } else {
      EXPECT_NE(reach->defect.find(d.defect), std::string::npos) << reach->defect;
    }
  }
}

// A page that does not read is the system's failure under every policy,
// never a defect of the value; an error of the visitor's own ends the walk too.
TEST(LongValueWalk, FailedReadsAndVisitorErrorsAreErrorsUnderEveryPolicy) {
  Pages pages;
  const std::vector<uint8_t> cell = Chain(pages, 26);
  MemEnv mem;
  mem.AddFile("lv.mdb", pages.Image());
  qdltest::FaultEnv env(mem);
  // Reads of page 2 fail, and page 2 holds all three pieces of the sound chain. The failure can
  // therefore come only from I/O, not from the value.
  env.FailReadsOf(uint64_t{2} * kLayout.page_size, kLayout.page_size);
  auto file = env.OpenForRead("lv.mdb");
  ASSERT_TRUE(file.ok());
  Pager pager(**file, kLayout.page_size);
  auto where = [] { return std::string("column \"M\""); };
  auto ignore = [](std::span<const uint8_t>) {};
  EXPECT_TRUE(VisitLongValue(pager, kVersion, cell, where, ignore).IsIOError());
  auto reach = VisitLongValuePrefix(pager, kVersion, cell, kSalvageRows, where, ignore);
  ASSERT_FALSE(reach.ok());
  EXPECT_TRUE(reach.status().IsIOError()) << reach.status().ToString();

  // With reads working again, the visitor's own status is the only failure left. Both walks must
  // return it with its message unchanged.
  env.Disarm();
  // The visitor here returns a `Status`, while the visitors above return nothing. Both walks
  // accept either.
  auto refuse = [](std::span<const uint8_t>) { return Status::InvalidArgument("the visitor stops"); };
  EXPECT_EQ(VisitLongValue(pager, kVersion, cell, where, refuse).message(), "the visitor stops");
  auto stopped = VisitLongValuePrefix(pager, kVersion, cell, kSalvageRows, where, refuse);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.status().message(), "the visitor stops");
}

// A table's row by pointer: what each part of a policy lets through.
TEST(LocateRow, PolicyDecidesWhatIsRead) {
  Pages pages;
  // A deleted row that also carries the overflow flag is refused by the strict policy for being
  // deleted.
  const RowPointer deleted = pages.Add(1, Bytes("gone"), kRowDeletedFlag | kRowOverflowFlag);
  // The target lies on page 3, a long value page, with no target flag.
  const RowPointer plain_target = pages.Add(3, Bytes("moved, no flag"));
  const RowPointer to_plain = pages.Pointer(1, plain_target);
  // This target is on page 1, so it belongs to owner 7 and passes the `table_rows` owner check.
  const RowPointer own_target = pages.Add(1, Bytes("moved, flagged"), kTargetFlag);
  const RowPointer to_own = pages.Pointer(1, own_target);
  // This target is flagged but lies on page 3, whose owner is not 7. `table_rows` refuses it,
  // while the strict policy, with no owner set, reads it.
  const RowPointer other_target = pages.Add(3, Bytes("elsewhere, flagged"), kTargetFlag);
  const RowPointer to_other = pages.Pointer(1, other_target);
  MemEnv env;
  auto pager = Open(env, pages.Image());
  const RowReadPolicy table_rows{.owner = 7};  // page 1 belongs to the table on page 7, page 3 holds long values
  const RowReadPolicy unflagged{.require_target_flag = false};
  const RowReadPolicy strict{};  // as StrictRowRead
  struct Case {
    const char* name;
    RowPointer pointer;
    RowReadPolicy policy;
    const char* read;   // the row's bytes, or nothing
    const char* error;  // else part of the error
  } cases[] = {
      {"deleted row, strict", deleted, strict, nullptr, "the row is deleted"},
      {"hop to a row without the flag, strict", to_plain, strict, nullptr, "not flagged as the target"},
      {"hop to a row without the flag, flag not required", to_plain, unflagged, "moved, no flag", nullptr},
      {"hop to a flagged row of the table", to_own, table_rows, "moved, flagged", nullptr},
      {"hop to a flagged row of another page's owner", to_other, table_rows, nullptr, "a data page of another table"},
      {"hop to a flagged row, any owner", to_other, strict, "elsewhere, flagged", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = LocateRow(*pager, kVersion, c.pointer, c.policy, [] { return std::string("table \"T\""); });
    if (c.read) {
      ASSERT_TRUE(row.ok()) << row.status().ToString();
      EXPECT_EQ(std::string(row->bytes.begin(), row->bytes.end()), c.read);
      // Every readable case goes through a hop, so the row found must be at the target and not at
      // the pointer given.
      EXPECT_NE(row->data_pointer, c.pointer);
    } else {
      ASSERT_FALSE(row.ok());
      EXPECT_NE(row.status().message().find(c.error), std::string::npos) << row.status().message();
    }
  }
}

}  // namespace
}  // namespace jet
