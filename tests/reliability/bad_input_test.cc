// Files that are not databases, or databases whose counts and lengths lie:
// check, compact and repair each end with a clear error naming the file,
// within a bounded address space and CPU time (limits set on the mdbmaint
// process), and change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/rel_support.h"

namespace reltest {
namespace {

namespace fs = std::filesystem;

// Far above what these small files need, far below what a count taken at
// its word would ask for. AddressSanitizer reserves terabytes of address
// space up front, so a sanitizer build goes without this limit (and has its
// own allocation checks).
#if defined(__SANITIZE_ADDRESS__)
#define QDL_REL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDL_REL_ASAN 1
#endif
#endif
#ifdef QDL_REL_ASAN
constexpr uint64_t kAddressSpace = 0;
#else
constexpr uint64_t kAddressSpace = 512ull << 20;
#endif
constexpr unsigned kCpuSeconds = 60;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint64_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put32(Bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// What a case must end in. Lies in fields the engine does not rely on may
// pass unnoticed; then the file must still be handled without harm.
enum class Expect {
  kRefused,  // not readable as a database: check exits 2, compact fails
  kDefect,   // check reports a defect or refuses; a compacted copy, if any, is sound
  kNoHarm,   // any clean outcome
};

// Field offsets inside a table definition page and a data page, per format
// (published format notes, mdbtools HACKING.md).
struct Fields {
  uint32_t next_page = 4, length = 8, rows, columns, real_indexes, data_rows;
};
Fields FieldsOf(const TablePage& t) {
  return t.jet3 ? Fields{4, 8, 12, 25, 31, 8} : Fields{4, 8, 16, 45, 51, 12};
}

struct BadCase {
  const char* what;
  const char* fixture;  // nullptr: made from nothing
  Expect expect;
  std::function<void(Bytes& b, const TablePage& t)> spoil;
};

std::vector<BadCase> BadCases() {
  const char* j3 = "V1997/delTestV1997.mdb";
  const char* j4 = "V2000/delTestV2000.mdb";
  auto text = [](Bytes& b, const TablePage&) {
    std::string t;
    for (int i = 0; i < 300; ++i) t += "Dies ist keine Datenbank. ";
    b.assign(t.begin(), t.end());
  };
  return {
      {"empty file", nullptr, Expect::kRefused, [](Bytes& b, const TablePage&) { b.clear(); }},
      {"one byte", nullptr, Expect::kRefused, [](Bytes& b, const TablePage&) { b.assign(1, 0); }},
      {"text, not a database", nullptr, Expect::kRefused, text},
      {"Access 2007 file under Office's encryption", "V2007/db2007-enc.accdb", Expect::kRefused, [](Bytes&, const TablePage&) {}},
      {"header page cut short", j4, Expect::kRefused, [](Bytes& b, const TablePage&) { b.resize(100); }},
      {"cut in the middle of a page", j4, Expect::kDefect,
       [](Bytes& b, const TablePage&) { b.resize(b.size() / 2 + 1000); }},
      {"first three pages only", j3, Expect::kDefect, [](Bytes& b, const TablePage&) { b.resize(3 * 2048); }},
      {"table definition cut off", j4, Expect::kDefect,
       [](Bytes& b, const TablePage& t) { b.resize(t.offset() + 60); }},
      {"row count 4 billion", j3, Expect::kDefect,
       [](Bytes& b, const TablePage& t) { Put32(b, t.offset() + FieldsOf(t).rows, 0xFFFFFFFFu); }},
      {"65535 columns", j4, Expect::kDefect,
       [](Bytes& b, const TablePage& t) { Put16(b, t.offset() + FieldsOf(t).columns, 0xFFFF); }},
      {"two billion indexes", j3, Expect::kDefect,
       [](Bytes& b, const TablePage& t) { Put32(b, t.offset() + FieldsOf(t).real_indexes, 0x7FFFFFFFu); }},
      {"definition continued on itself", j4, Expect::kDefect,
       [](Bytes& b, const TablePage& t) { Put32(b, t.offset() + FieldsOf(t).next_page, t.page); }},
      {"definition continued past the end", j3, Expect::kDefect,
       [](Bytes& b, const TablePage& t) { Put32(b, t.offset() + FieldsOf(t).next_page, 0x00FFFFFFu); }},
      {"definition length 4 GiB", j4, Expect::kNoHarm,
       [](Bytes& b, const TablePage& t) { Put32(b, t.offset() + FieldsOf(t).length, 0xFFFFFFF0u); }},
      {"every data page claims 65535 rows", j3, Expect::kDefect,
       [](Bytes& b, const TablePage& t) {
         for (uint64_t p = 3; (p + 1) * t.page_size <= b.size(); ++p)
           if (b[p * t.page_size] == 0x01) Put16(b, p * t.page_size + FieldsOf(t).data_rows, 0xFFFF);
       }},
  };
}

TEST(BadInputTest, ClearErrorWithinBoundedMemoryAndTime) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string db = dir.File("kunden.mdb");
    Bytes bytes;
    TablePage table;
    if (c.fixture) {
      bytes = ReadAll(Fixture(c.fixture));
      WriteAll(db, bytes);
      if (c.expect != Expect::kRefused) table = FirstUserTable(db);
    }
    c.spoil(bytes, table);
    WriteAll(db, bytes);
    const Bytes before = ReadAll(db);

    ChildResult check = RunProgram({MDBMAINT_PATH, "check", db}, kAddressSpace, kCpuSeconds);
    ASSERT_TRUE(check.exited) << check.Describe();
    if (c.expect == Expect::kRefused) {
      EXPECT_EQ(check.exit_code, 2) << check.Describe();
    } else if (c.expect == Expect::kDefect) {
      EXPECT_NE(check.exit_code, 0) << check.Describe();
    }
    EXPECT_NE(check.output.find("kunden.mdb"), std::string::npos) << check.Describe();

    const std::string out = dir.File("kunden.$$$");
    ChildResult compact = RunProgram({MDBMAINT_PATH, "compact", db, out}, kAddressSpace, kCpuSeconds);
    ASSERT_TRUE(compact.exited) << compact.Describe();
    // A copy, when one is made, must be sound.
    if (c.expect == Expect::kRefused) {
      EXPECT_NE(compact.exit_code, 0) << compact.Describe();
    }
    if (compact.exit_code == 0) {
      EXPECT_TRUE(CheckSound(out).ok()) << "a bad copy was written";
      fs::remove(out);
    } else {
      EXPECT_NE(compact.output.find("kunden.mdb"), std::string::npos) << compact.Describe();
      EXPECT_FALSE(Exists(out));
    }
    EXPECT_EQ(ReadAll(db), before);

    // Repair saves what can be saved; what is not a database at all it
    // refuses, naming the file.
    ChildResult repair = RunProgram({MDBMAINT_PATH, "repair", db}, kAddressSpace, kCpuSeconds);
    ASSERT_TRUE(repair.exited) << repair.Describe();
    if (c.expect == Expect::kRefused) {
      EXPECT_NE(repair.exit_code, 0) << repair.Describe();
      EXPECT_NE(repair.output.find("kunden.mdb"), std::string::npos) << repair.Describe();
    }
    if (repair.exit_code == 0 && ReadAll(db) != before) {
      EXPECT_TRUE(CheckSound(db).ok()) << "the repair left a damaged file: " << repair.Describe();
    } else {
      EXPECT_EQ(ReadAll(db), before);
    }
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
  }
}

}  // namespace
}  // namespace reltest
