// ACE (.accdb) files: the version bytes, and the values of the column kinds
// ACE added, on fixtures Access wrote and on stored bytes made here. The
// oracle tests compare every table with two independent readers; these
// hold the values neither reader decodes (calculated columns, complex
// columns as lists) to what the expressions and flat tables say.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/repair/repair.h"
#include "jet/format/ace_values.h"
#include "jet/format/page_layout.h"
#include "jet/format/property_blob.h"
#include "jet/format/value_decoder.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "test_files.h"

namespace jet {
namespace {

using testing::Fixture;

std::string Dump(const std::string& fixture, const std::string& table) {
  auto db = Database::Open(Env::Default(), Fixture(fixture));
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return "";
  std::ostringstream out;
  Status s = DumpTables(**db, {table}, out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out.str();
}

std::vector<uint8_t> Ascii(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(AceTest, VersionBytesReadWithJet4Layout) {
  struct Case {
    const char* file;
    uint8_t version_byte;
  } cases[] = {
      {"V2007/testV2007.accdb", 2},
      {"V2010/testV2010.accdb", 3},
      {"V2019/extDateTestV2019.accdb", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto db = Database::Open(Env::Default(), Fixture(c.file));
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    EXPECT_TRUE((*db)->header().ace());
    EXPECT_EQ((*db)->header().version_byte, c.version_byte);
    EXPECT_EQ((*db)->version(), JetVersion::kJet4);
    EXPECT_EQ((*db)->page_size(), 4096u);
  }
}

// The values Access computed for the expressions of calcFieldTestV2010's
// columns (their ResultType in brackets), e.g. MonthlySalary = [Salary]/12
// (Currency) in a column of type Double, BigNumTest =
// ([Salary]*[MonthlySalary]/[DecimalTest])*34.12342134 (Decimal).
TEST(AceTest, CalculatedColumnsReadInTheTypeOfTheirResult) {
  const std::string dump = Dump("V2010/calcFieldTestV2010.accdb", "Table1");
  for (const char* expected : {
           R"("ID": 1, "FirstName": "Bruce", "LastName": "Wayne", "LastFirst": "Wayne, Bruce", "City": "Gotham", )"
           R"("LastFirstLen": 12, "Salary": "1000000.0000", "MonthlySalary": "83333.3333", "IsRich": true, )"
           R"("AllNames": "Wayne, Bruce=Wayne, Bruce", "WeeklySalary": "19230.7692307692", )"
           R"("SalaryTest": "1000000.0000", "BoolTest": true, "Popularity": "50.325000", "DecimalTest": "50.325000", )"
           R"("FloatTest": 2583.2092, "BigNumTest": "56505085819.424791296572280180")",
           R"("MonthlySalary": "-0.0833", "IsRich": false, )",
           R"("BigNumTest": "-0.0784734499180612994241100748")",
       })
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\nin\n" << dump;
}

TEST(AceTest, ExtendedDateTimeToTheHundredNanosecond) {
  const std::string dump = Dump("V2019/extDateTestV2019.accdb", "Table1");
  for (const char* expected : {
           R"("ID": 1, "Field1": "row1", "DateExt": "2020-06-17T00:00:00", "DateNormal": "2020-06-17T00:00:00")",
           R"("DateExt": "2021-06-14T22:45:12.3456789")",
           R"("ID": 9, "Field1": "row9", "DateExt": "1265-06-14T12:45:00")",
           R"("ID": 5, "Field1": "row5", "DateExt": null, "DateNormal": null, "DateExtStr": null, "DateNormalCalc": null)",
       })
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\nin\n" << dump;
}

TEST(AceTest, ComplexColumnListsTheRowsOfItsFlatTable) {
  for (const char* file : {"V2007/complexDataTestV2007.accdb", "V2010/complexDataTestV2010.accdb"}) {
    SCOPED_TRACE(file);
    const std::string dump = Dump(file, "Table1");
    for (const char* expected : {
             // No values: an empty list.
             R"("id": "row1", "VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880": [], )",
             R"("multi-value-data": [{"_multi-value-data": 2, "Table1_multi-value-data": 1, "Value": "value1"}, )"
             R"({"_multi-value-data": 2, "Table1_multi-value-data": 2, "Value": "value4"}])",
             R"("FileName": "test_data.txt", "FileTimeStamp": null, "FileType": "txt")",
         })
      EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\nin\n" << dump;
  }
}

// No false defects: every ACE fixture checks sound, but for the one row
// count another program left wrong (tests/fixtures/README.md).
TEST(AceTest, EveryFixtureChecksClean) {
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(QDL_FIXTURES_DIR)) {
    if (e.path().extension() != ".accdb" || e.path().filename() == "db2007-enc.accdb") continue;
    SCOPED_TRACE(e.path().string());
    ++files;
    auto db = Database::Open(Env::Default(), e.path().string());
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    auto report = CheckDatabase(**db);
    ASSERT_TRUE(report.ok()) << report.status().ToString();
    if (e.path().filename() == "calcFieldTestV2010.accdb") {
      ASSERT_EQ(report->defects.size(), 1u);
      EXPECT_NE(report->defects[0].message.find("counts 3 rows, the table holds 4"), std::string::npos)
          << report->defects[0].message;
    } else {
      for (const auto& d : report->defects) ADD_FAILURE() << d.message;
    }
  }
  EXPECT_GT(files, 0u);
}

// The dump of every table but the system tables (whose object ids move
// with the tables' definition pages; the compaction tests follow those).
std::string DumpOfUserTables(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return "";
  std::vector<std::string> tables;
  for (const auto& t : (*db)->Tables())
    if (!t.name.starts_with("MSys")) tables.push_back(t.name);
  std::ostringstream out;
  Status s = DumpTables(**db, tables, out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out.str();
}

// The definition page of the first user table of the file.
uint32_t FirstUserTable(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) return 0;
  for (const auto& t : (*db)->Tables())
    if (!t.is_system() && !t.name.starts_with("MSys")) return t.table_page();
  return 0;
}

// Every ACE fixture compacted in place, and repaired after a wrong row count
// was planted in the definition of one of its tables: the dump (complex columns as the
// lists of their flat tables' rows, calculated columns, extended date/time)
// is the same before and after, and the result checks sound.
TEST(AceTest, CompactionAndRepairKeepEveryValue) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(QDL_FIXTURES_DIR)) {
    if (e.path().extension() != ".accdb" || e.path().filename() == "db2007-enc.accdb") continue;
    const std::string fixture = std::filesystem::relative(e.path(), QDL_FIXTURES_DIR).string();
    SCOPED_TRACE(fixture);
    testing::TempCopy copy(fixture);
    const std::string before = DumpOfUserTables(copy.path());
    bool replaced = false;
    Status compacted = compact::CompactInPlace(Env::Default(), copy.path(), &replaced);
    ASSERT_TRUE(compacted.ok()) << compacted.ToString();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(DumpOfUserTables(copy.path()), before);

    const uint32_t table = FirstUserTable(copy.path());
    ASSERT_NE(table, 0u);
    copy.WriteU32(uint64_t{table} * kJet4PageSize + PageLayout::For(JetVersion::kJet4).tdef_row_count_offset(), 7777);
    RepairReport report;
    Status repaired = Repair(Env::Default(), copy.path(), &report);
    ASSERT_TRUE(repaired.ok()) << repaired.ToString();
    EXPECT_TRUE(report.repaired) << FormatRepairReport(report);
    EXPECT_EQ(DumpOfUserTables(copy.path()), before);
    auto db = Database::Open(Env::Default(), copy.path());
    ASSERT_TRUE(db.ok());
    auto check = CheckDatabase(**db);
    ASSERT_TRUE(check.ok());
    for (const auto& d : check->defects) ADD_FAILURE() << d.message;
  }
}

// An .accdb under Office's document encryption is refused by compaction and
// repair, with the file as it was and nothing left beside it.
TEST(AceTest, OfficeEncryptedFileIsRefusedAndLeftAlone) {
  testing::TempCopy copy("V2007/db2007-enc.accdb");
  const auto size = std::filesystem::file_size(copy.path());
  const auto before = copy.Read(0, size);
  const auto folder = std::filesystem::path(copy.path()).parent_path();
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(folder), {}); };
  const auto files_before = entries();

  RepairReport report;
  Status repaired = Repair(Env::Default(), copy.path(), &report);
  EXPECT_TRUE(repaired.IsNotSupported()) << repaired.ToString();
  EXPECT_NE(repaired.message().find("Office's document encryption"), std::string::npos) << repaired.ToString();
  bool replaced = true;
  Status compacted = compact::CompactInPlace(Env::Default(), copy.path(), &replaced);
  EXPECT_TRUE(compacted.IsNotSupported()) << compacted.ToString();
  EXPECT_FALSE(replaced);

  EXPECT_EQ(copy.Read(0, size), before);
  EXPECT_EQ(std::filesystem::file_size(copy.path()), size);
  EXPECT_EQ(entries(), files_before);
}

// Jet's page encryption is not Access 2007's: an ACE database is not given
// a database key (compact --encrypt), and nothing is written; --decrypt of
// one that has none is a plain compaction.
TEST(AceTest, CopyIsNotEncryptedTheJetWay) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  const std::string folder = std::filesystem::path(copy.path()).parent_path().string();
  Status encrypted = compact::Compact(Env::Default(), copy.path(), folder + "/encrypted.accdb", nullptr, nullptr,
                                      CopyEncryption::kEncrypt);
  EXPECT_TRUE(encrypted.IsNotSupported()) << encrypted.ToString();
  EXPECT_NE(encrypted.message().find("Office's document encryption"), std::string::npos) << encrypted.ToString();
  EXPECT_FALSE(std::filesystem::exists(folder + "/encrypted.accdb"));
  bool replaced = true;
  EXPECT_TRUE(compact::CompactInPlace(Env::Default(), copy.path(), &replaced, nullptr, nullptr, CopyEncryption::kEncrypt)
                  .IsNotSupported());
  EXPECT_FALSE(replaced);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_TRUE(compact::Compact(Env::Default(), copy.path(), folder + "/clear.accdb", nullptr, nullptr,
                               CopyEncryption::kDecrypt)
                  .ok());
}

TEST(AceTest, ExtendedDateTimeForms) {
  struct Case {
    std::string stored;
    const char* text;  // nullptr: refused as damage
  } cases[] = {
      {"0000000000000000000:0000000000000000000", "0001-01-01T00:00:00"},
      {"0000000000000730178:0000000000000000001", "2000-02-29T00:00:00.0000001"},  // a leap day of a 400-year cycle
      {"0000000000000730485:0000000863991000000", "2001-01-01T23:59:59.1"},
      {"0000000000003652058:0000000863995000000", "9999-12-31T23:59:59.5"},
      {"0000000000003652059:0000000000000000000", nullptr},  // past 9999-12-31
      {"0000000000000000000:0000000864000000000", nullptr},  // second 86400
      {"000000000000000000x:0000000000000000000", nullptr},
      {"0000000000000000000-0000000000000000000", nullptr},
      {"00000000000", nullptr},  // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto bytes = Ascii(c.stored);
    if (bytes.size() == kDateTimeExtendedDigits) bytes.resize(42, 0);  // the cell's length
    auto text = DecodeDateTimeExtended(bytes);
    if (c.text) {
      ASSERT_TRUE(text.ok()) << text.status().ToString();
      EXPECT_EQ(*text, c.text);
    } else {
      EXPECT_TRUE(text.status().IsCorruption()) << text.status().ToString();
    }
  }
}

TEST(AceTest, DamagedWrappersAndPropertiesAreRefused) {
  // A wrapper: 16 bytes, the length, the value.
  std::vector<uint8_t> wrapped(20 + 8 + 3, 0);
  wrapped[16] = 8;
  EXPECT_EQ(UnwrapCalculatedValue(wrapped)->size(), 8u);
  wrapped[16] = 12;  // more than the cell holds
  EXPECT_TRUE(UnwrapCalculatedValue(wrapped).status().IsCorruption());
  EXPECT_TRUE(UnwrapCalculatedValue(std::vector<uint8_t>(19, 0)).status().IsCorruption());

  // A calculated Long column whose wrapper is too short, and a BigInt.
  ColumnDef c;
  c.name = "Total";
  c.type_code = static_cast<uint8_t>(ColumnType::kLong);
  c.extra_flags = kColumnCalculated;
  EXPECT_TRUE(DecodeCellValue(c, std::vector<uint8_t>(10, 0), JetVersion::kJet4, 0).status().IsCorruption());
  // A whole wrapper around one byte in a Long column: with the result type
  // its properties name (Yes/No) a value; with none (the properties lost)
  // the byte stored, intact; with a named type it does not fit, damage.
  std::vector<uint8_t> one(20 + 1 + 3, 0);
  one[16] = 1;
  one[20] = 0xFF;
  c.result_type = static_cast<uint8_t>(ColumnType::kBoolean);
  EXPECT_EQ(std::get<bool>(*DecodeCellValue(c, one, JetVersion::kJet4, 0)), true);
  c.result_type = 0;
  EXPECT_EQ(std::get<Bytes>(*DecodeCellValue(c, one, JetVersion::kJet4, 0)).data, std::vector<uint8_t>{0xFF});
  c.result_type = static_cast<uint8_t>(ColumnType::kDouble);
  EXPECT_TRUE(DecodeCellValue(c, one, JetVersion::kJet4, 0).status().IsCorruption());
  c.result_type = 0;
  c.extra_flags = 0;
  c.type_code = static_cast<uint8_t>(ColumnType::kBigInt);
  const std::vector<uint8_t> min{0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(std::get<int64_t>(*DecodeCellValue(c, min, JetVersion::kJet4, 0)), INT64_MIN);
  EXPECT_TRUE(DecodeCellValue(c, std::vector<uint8_t>(7, 0), JetVersion::kJet4, 0).status().IsCorruption());

  // Properties: the names, then a column's ResultType; cut or pointed
  // anywhere else, the blob is damage.
  std::vector<uint8_t> blob = {'M', 'R', '2', 0,
                               // names: chunk of 6 + 2 + 20 bytes
                               28, 0, 0, 0, 0x80, 0,
                               20, 0, 'R', 0, 'e', 0, 's', 0, 'u', 0, 'l', 0, 't', 0, 'T', 0, 'y', 0, 'p', 0, 'e', 0,
                               // column "A": header 6, block 8 (length, 2, name), one property of 9 bytes
                               23, 0, 0, 0, 0x01, 0,
                               8, 0, 0, 0, 2, 0, 'A', 0,
                               9, 0, 0, 2, 0, 0, 1, 0, 5};
  auto objects = ParsePropertyBlob(blob);
  ASSERT_TRUE(objects.ok()) << objects.status().ToString();
  EXPECT_EQ(ColumnByteProperty(*objects, "A", "ResultType"), 5);
  EXPECT_EQ(ColumnByteProperty(*objects, "B", "ResultType"), -1);
  for (size_t cut = 5; cut < blob.size(); ++cut) {
    if (cut == 4 + 28) continue;  // the names alone are a whole blob
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_TRUE(ParsePropertyBlob(std::span(blob).first(cut)).status().IsCorruption());
  }
  auto bad_name = blob;
  bad_name[blob.size() - 5] = 1;  // name number 1 of 1
  EXPECT_TRUE(ParsePropertyBlob(bad_name).status().IsCorruption());
}

}  // namespace
}  // namespace jet
