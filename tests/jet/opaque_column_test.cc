// Columns of a type code the engine does not know: their cells are read,
// copied and kept as the bytes stored, located by the row layout; never
// called damage in an ACE file (later versions of Access write new types).
// The values below are the bytes Access wrote in
// unsupportedFieldsTestV2007.accdb; the other cases change a column's type
// byte in a copy of a fixture to a code no version of Access uses. A Jet 3
// or Jet 4 file holds only the types Jet writes: there such a code is a
// damaged definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/format/page_layout.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/repair/repair.h"
#include "test_files.h"

namespace jet {
namespace {

using testing::Fixture;
using testing::TempCopy;

std::string DumpOf(const std::string& path, const std::vector<std::string>& tables) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return "";
  std::ostringstream out;
  Status s = DumpTables(**db, tables, out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out.str();
}

// The dump of Table1 and Table2 of the testV20xx fixtures, its lines sorted: a compacted
// or repaired file may hold the same rows in another order (and the system
// tables name the tables by their moved ids).
std::vector<std::string> SortedDumpOf(const std::string& path) {
  std::istringstream in(DumpOf(path, {"Table1", "Table2"}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

CheckReport CheckOf(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return {};
  auto report = CheckDatabase(**db);
  EXPECT_TRUE(report.ok()) << report.status().ToString();
  return report.ok() ? *report : CheckReport{};
}

// The stored bytes of every row of `table`, sorted.
std::vector<std::vector<uint8_t>> RowBytes(const std::string& path, const std::string& table) {
  std::vector<std::vector<uint8_t>> rows;
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return rows;
  auto def = (*db)->ReadTableDef(table);
  EXPECT_TRUE(def.ok()) << def.status().ToString();
  if (!def.ok()) return rows;
  auto cursor = (*db)->OpenRows(*def, {.decode_values = false});
  EXPECT_TRUE(cursor.ok()) << cursor.status().ToString();
  if (!cursor.ok()) return rows;
  for (;;) {
    auto more = (*cursor)->Next();
    EXPECT_TRUE(more.ok()) << more.status().ToString();
    if (!more.ok() || !*more) break;
    rows.push_back((*cursor)->row().bytes);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(OpaqueColumnTest, AccessColumnsOfUnknownTypesDumpAsTheirStoredBytes) {
  const std::string file = Fixture("V2007/unsupportedFieldsTestV2007.accdb");
  // UnknownVar (70): "somedata" and "other data" as compressed text (FF FE,
  // then one byte per character); UnknownFix (71): 55, -13 and 2 as 4 bytes
  // little-endian; the flat table's Value (72): "baz", "foo", "baz".
  const std::string flat = "f_3A10F39A50E2459E86B84E69EA5F753E_UnknownComplex";
  EXPECT_EQ(DumpOf(file, {"Test"}),
            R"({"table": "Test", "values": {"ID": 1, "UnknownVar": {"base64": "//5zb21lZGF0YQ=="}, )"
            R"("UnknownFix": {"base64": "NwAAAA=="}, "UnknownComplex": [{"Value": {"base64": "//5iYXo="}, )"
            R"("Table1_UnknownComplex": 1, "_UnknownComplex": 1}]}})"
            "\n"
            R"({"table": "Test", "values": {"ID": 2, "UnknownVar": {"base64": "//5vdGhlciBkYXRh"}, )"
            R"("UnknownFix": {"base64": "8////w=="}, "UnknownComplex": [{"Value": {"base64": "//5mb28="}, )"
            R"("Table1_UnknownComplex": 2, "_UnknownComplex": 2}, {"Value": {"base64": "//5iYXo="}, )"
            R"("Table1_UnknownComplex": 3, "_UnknownComplex": 2}]}})"
            "\n"
            R"({"table": "Test", "values": {"ID": 3, "UnknownVar": null, "UnknownFix": {"base64": "AgAAAA=="}, )"
            R"("UnknownComplex": []}})"
            "\n");
  // The index over the type-72 column is compared by row pointer and count.
  const CheckReport report = CheckOf(file);
  for (const auto& d : report.defects) ADD_FAILURE() << d.message;
  EXPECT_TRUE(std::any_of(report.notes.begin(), report.notes.end(), [&](const Note& n) {
    return n.message.find("keys of columns of type 72 are not built") != std::string::npos;
  }));
}

// Changes the type byte of `column` of `table` in `copy`.
void SetColumnType(const TempCopy& copy, const std::string& table, const std::string& column, uint8_t type) {
  auto db = Database::Open(Env::Default(), copy.path());
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto def = (*db)->ReadTableDef(table);
  ASSERT_TRUE(def.ok()) << def.status().ToString();
  const ColumnDef* c = def->FindColumn(column);
  ASSERT_NE(c, nullptr);
  const PageLayout L = PageLayout::For(def->version);
  const uint64_t entry = L.tdef_header_size() + uint64_t{L.tdef_real_idx_entry_size()} * def->real_indexes.size() +
                         uint64_t{L.tdef_column_entry_size()} * c->definition_index;
  ASSERT_LT(entry, (*db)->page_size()) << "the column's entry lies on the definition's first page";
  copy.Write(uint64_t{def->page} * (*db)->page_size() + entry + PageLayout::kColType, {type});
}

// Makes `table`'s definition count 7 rows: damage a repair mends.
void PlantWrongRowCount(const TempCopy& copy, const std::string& table) {
  auto db = Database::Open(Env::Default(), copy.path());
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto def = (*db)->ReadTableDef(table);
  ASSERT_TRUE(def.ok()) << def.status().ToString();
  copy.WriteU32(uint64_t{def->page} * (*db)->page_size() + PageLayout::For(def->version).tdef_row_count_offset(), 7);
}

// Table1 of testV2007.accdb and testV2010.accdb: E is a fixed Long
// (333333333 and 0), A a Text column with an index over it ("abcdefg" and
// "a"); the copy gives them the unknown types 71 and 70.
struct OpaqueCase {
  const char* fixture;
  const char* stored_abcdefg;  // A's cells as stored, in Base64
  const char* stored_a;
};
// "abcdefg" compressed (FF FE, then its letters), "a" as UTF-16.
constexpr OpaqueCase kOpaqueCases[] = {
    {"V2007/testV2007.accdb", "//5hYmNkZWZn", "YQA="},
    {"V2010/testV2010.accdb", "//5hYmNkZWZn", "YQA="},
};

struct OpaqueCopy {
  TempCopy copy;
  explicit OpaqueCopy(const OpaqueCase& c) : copy(c.fixture) {
    SetColumnType(copy, "Table1", "E", 71);
    SetColumnType(copy, "Table1", "A", 70);
  }
};

TEST(OpaqueColumnTest, ColumnsOfUnknownTypesReadCheckAndCompactAsStored) {
  for (const OpaqueCase& c : kOpaqueCases) {
    SCOPED_TRACE(c.fixture);
    OpaqueCopy db(c);
    const std::string dump = DumpOf(db.copy.path(), {"Table1"});
    // 333333333 = 0x13DE4355, little-endian.
    auto cell = [](const char* column, const char* base64) {
      return std::string("\"") + column + R"(": {"base64": ")" + base64 + R"("})";
    };
    for (const std::string& expected : {cell("A", c.stored_abcdefg), cell("A", c.stored_a), cell("E", "VUPeEw=="),
                                        cell("E", "AAAAAA=="), std::string(R"("B": "hijklmnop")")})
      EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\nin\n" << dump;

    const CheckReport report = CheckOf(db.copy.path());
    for (const auto& d : report.defects) ADD_FAILURE() << d.message;
    // A note names each such column, and the index over A is compared by
    // row pointer.
    for (const char* expected : {"keys of columns of type 70 are not built",
                                 "type 71 is unknown to this engine: its cells are read as the bytes stored (4 bytes"})
      EXPECT_TRUE(std::any_of(report.notes.begin(), report.notes.end(), [&](const Note& n) {
        return n.message.find(expected) != std::string::npos;
      })) << expected;

    const std::string compacted = db.copy.path() + ".compacted.accdb";
    Status s = compact::Compact(Env::Default(), db.copy.path(), compacted);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(RowBytes(compacted, "Table1"), RowBytes(db.copy.path(), "Table1"));
    EXPECT_EQ(SortedDumpOf(compacted), SortedDumpOf(db.copy.path()));
    const CheckReport after = CheckOf(compacted);
    for (const auto& d : after.defects) ADD_FAILURE() << "compacted: " << d.message;
    std::filesystem::remove(compacted);
  }
}

// The salvage decodes each row to decide what is sound: an opaque cell
// inside its row is sound, so a repair keeps every row (the damage here is
// the table's row count).
TEST(OpaqueColumnTest, RepairKeepsRowsWithColumnsOfUnknownTypes) {
  for (const OpaqueCase& c : kOpaqueCases) {
    SCOPED_TRACE(c.fixture);
    OpaqueCopy db(c);
    const auto rows_before = RowBytes(db.copy.path(), "Table1");
    const auto dump_before = SortedDumpOf(db.copy.path());
    PlantWrongRowCount(db.copy, "Table1");
    RepairReport report;
    Status s = Repair(Env::Default(), db.copy.path(), &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_FALSE(report.was_sound);
    EXPECT_TRUE(report.removed_tables.empty());
    EXPECT_EQ(RowBytes(db.copy.path(), "Table1"), rows_before);
    EXPECT_EQ(SortedDumpOf(db.copy.path()), dump_before);
    const CheckReport after = CheckOf(db.copy.path());
    for (const auto& d : after.defects) ADD_FAILURE() << "repaired: " << d.message;
  }
}

// A variable column of unknown type declared without a length, as Memo and
// OLE columns are, may refer to long values on other pages, which a copy
// would not carry: compaction and repair refuse, naming the column, and
// leave the file as it was (the repair a damaged one); reading shows the
// cell as stored.
TEST(OpaqueColumnTest, UnknownTypeThatMayReferToLongValuesIsRefusedByWriters) {
  TempCopy copy("V2010/complexDataTestV2010.accdb");
  SetColumnType(copy, "Table1", "memo-data", 72);
  PlantWrongRowCount(copy, "Table1");
  const auto size = std::filesystem::file_size(copy.path());
  const auto before = copy.Read(0, size);
  EXPECT_NE(DumpOf(copy.path(), {"Table1"}).find(R"("memo-data": {"base64": )"), std::string::npos);

  const std::string compacted = copy.path() + ".compacted.accdb";
  Status compact = compact::Compact(Env::Default(), copy.path(), compacted);
  RepairReport report;
  Status repair = Repair(Env::Default(), copy.path(), &report);
  for (const Status& s : {compact, repair}) {
    EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
    EXPECT_NE(s.message().find("column \"memo-data\" has type 72"), std::string::npos) << s.ToString();
  }
  EXPECT_FALSE(std::filesystem::exists(compacted));
  EXPECT_EQ(copy.Read(0, size), before);
  EXPECT_EQ(std::filesystem::file_size(copy.path()), size);
}

// In a Jet 3 or Jet 4 file the same type codes are damage: the check names
// the column, and the repair, which cannot know the column's type, drops the
// table and says so rather than carry a definition Jet cannot read.
TEST(OpaqueColumnTest, InAJetFileAnUnknownTypeIsADamagedDefinition) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    TempCopy copy(fixture);
    SetColumnType(copy, "Table1", "E", 71);
    const CheckReport report = CheckOf(copy.path());
    EXPECT_TRUE(std::any_of(report.defects.begin(), report.defects.end(), [](const Defect& d) {
      return d.message.find("type code 71, which Jet does not use") != std::string::npos;
    }));
    RepairReport repaired;
    Status s = Repair(Env::Default(), copy.path(), &repaired);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_EQ(repaired.removed_tables.size(), 1u);
    EXPECT_EQ(repaired.removed_tables[0].name, "Table1");
    EXPECT_NE(repaired.removed_tables[0].reason.find("type code 71"), std::string::npos);
    const CheckReport after = CheckOf(copy.path());
    for (const auto& d : after.defects) ADD_FAILURE() << "repaired: " << d.message;
  }
}

}  // namespace
}  // namespace jet
