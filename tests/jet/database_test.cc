// Opening databases and reading their definitions, against facts about the
// fixtures that mdbtools' mdb-schema confirms (names, types, key columns).
// The rows themselves are compared with two independent readers by the
// oracle tests; here the structures a writer and the index code rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/read/table_def_parser.h"
#include "jet/util/bytes.h"
#include "jet/format/header_page.h"
#include "jet/util/rc4.h"
#include "test_files.h"

namespace jet {
namespace {

using testing::Fixture;
using testing::TempCopy;

std::unique_ptr<Database> OpenOrDie(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  return db.ok() ? std::move(db).value() : nullptr;
}

TEST(DatabaseTest, RefusesWhatItCannotRead) {
  TempCopy truncated("V2000/testV2000.mdb");
  truncated.Truncate(1000);
  TempCopy text("V2000/testV2000.mdb");
  { std::ofstream(text.path(), std::ios::trunc) << std::string(5000, 'x'); }
  TempCopy short_of_catalog("V2000/testV2000.mdb");
  short_of_catalog.Truncate(2 * 4096);

  struct Case {
    std::string path;
    Status::Code code;
    const char* says;
  } cases[] = {
      {Fixture("V2007/db2007-enc.accdb"), Status::Code::kNotSupported, "encrypted with Office's document encryption"},
      {truncated.path(), Status::Code::kCorruption, "too short"},
      {text.path(), Status::Code::kCorruption, "not a Jet database"},
      {short_of_catalog.path(), Status::Code::kCorruption, "catalog"},
      {Fixture("V2000/no-such-file.mdb"), Status::Code::kNotFound, "no-such-file"},
  };
  for (const auto& c : cases) {
    auto db = Database::Open(Env::Default(), c.path);
    ASSERT_FALSE(db.ok()) << c.path;
    EXPECT_EQ(db.status().code(), c.code) << db.status().ToString();
    EXPECT_NE(db.status().message().find(c.path), std::string::npos) << "names the file: " << db.status().ToString();
    EXPECT_NE(db.status().message().find(c.says), std::string::npos) << db.status().ToString();
  }
}

TEST(DatabaseTest, HeaderPage) {
  struct Case {
    const char* file;
    JetVersion version;
    uint32_t page_size;
    bool password;
  } cases[] = {
      {"password/V1997_no-password.mdb", JetVersion::kJet3, 2048, false},
      {"password/V2000_with-password.mdb", JetVersion::kJet4, 4096, true},
      {"password/V2003_no-password.mdb", JetVersion::kJet4, 4096, false},
  };
  for (const auto& c : cases) {
    auto db = OpenOrDie(Fixture(c.file));
    ASSERT_TRUE(db);
    const HeaderInfo& h = db->header();
    EXPECT_EQ(h.version, c.version) << c.file;
    EXPECT_EQ(h.page_size, c.page_size) << c.file;
    EXPECT_EQ(h.has_password, c.password) << c.file;
    EXPECT_FALSE(h.pages_encrypted) << c.file;
    EXPECT_EQ(h.code_page, 1252) << c.file;
    EXPECT_EQ(h.sort_order, 1033) << c.file;
  }
}

// The same table in Jet 3 and Jet 4: a primary key, two foreign keys to
// other tables and a text column.
TEST(DatabaseTest, TableDefinitionWithRelationships) {
  for (const char* file : {"V1997/indexTestV1997.mdb", "V2000/indexTestV2000.mdb"}) {
    SCOPED_TRACE(file);
    auto db = OpenOrDie(Fixture(file));
    ASSERT_TRUE(db);
    auto def = db->ReadTableDef("Table1");
    ASSERT_TRUE(def.ok()) << def.status().ToString();
    std::vector<std::string> names;
    for (const auto& c : def->columns) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "otherfk1", "otherfk2", "data", "otherfk3"}));
    EXPECT_EQ(def->columns[0].type(), ColumnType::kLong);
    EXPECT_TRUE(def->columns[0].is_fixed());
    EXPECT_EQ(def->columns[3].type(), ColumnType::kText);
    EXPECT_FALSE(def->columns[3].is_fixed());
    EXPECT_EQ(def->row_count, 4u);

    ASSERT_EQ(def->indexes.size(), 4u);
    ASSERT_EQ(def->real_indexes.size(), 4u);
    const LogicalIndex* pk = nullptr;
    const LogicalIndex* fk3 = nullptr;
    for (const auto& li : def->indexes) {
      if (li.name == "PrimaryKey") pk = &li;
      if (li.name == "Table3Table1") fk3 = &li;
    }
    ASSERT_TRUE(pk && fk3);
    EXPECT_TRUE(pk->is_primary_key());
    const RealIndex& pk_real = def->real_indexes[pk->real_index];
    EXPECT_TRUE(pk_real.unique());
    ASSERT_EQ(pk_real.columns.size(), 1u);
    EXPECT_EQ(pk_real.columns[0].column_number, def->FindColumn("id")->number);

    EXPECT_TRUE(fk3->is_foreign_key());
    auto table3 = db->ReadTableDef("Table3");
    ASSERT_TRUE(table3.ok());
    EXPECT_EQ(fk3->related_table_page, table3->page);
    const RealIndex& fk_real = def->real_indexes[fk3->real_index];
    ASSERT_EQ(fk_real.columns.size(), 1u);
    EXPECT_EQ(fk_real.columns[0].column_number, def->FindColumn("otherfk2")->number);
    EXPECT_TRUE(fk_real.columns[0].ascending);
    EXPECT_FALSE(fk_real.unique());
  }
}

// Jet encrypts every page but the header with RC4 when the header's database
// key is set. An encrypted copy of a fixture must read exactly as the original.
TEST(DatabaseTest, EncryptedPagesReadLikeTheOriginal) {
  for (const char* file : {"V1997/testV1997.mdb", "V2003/testV2003.mdb"}) {
    SCOPED_TRACE(file);
    TempCopy copy(file);
    const uint32_t key = 0x5A17C0DE;
    uint32_t page_size, pages;
    {
      auto db = OpenOrDie(copy.path());
      ASSERT_TRUE(db);
      ASSERT_EQ(db->header().database_key, 0u);
      page_size = db->page_size();
      pages = db->pager().page_count();
    }
    for (uint32_t p = 1; p < pages; ++p) {
      auto bytes = copy.Read(uint64_t{p} * page_size, page_size);
      auto k = PageKey(key, p);
      Rc4Apply(k, bytes);
      copy.Write(uint64_t{p} * page_size, bytes);
    }
    // The key lies in the header's masked area, which is XOR-masked: XOR the
    // key into it (the unmasked key was 0).
    auto masked = copy.Read(0x3E, 4);
    for (int i = 0; i < 4; ++i) masked[i] ^= static_cast<uint8_t>(key >> (8 * i));
    copy.Write(0x3E, masked);

    auto original = OpenOrDie(Fixture(file));
    auto encrypted = OpenOrDie(copy.path());
    ASSERT_TRUE(original && encrypted);
    EXPECT_TRUE(encrypted->header().pages_encrypted);
    std::ostringstream want, got;
    ASSERT_TRUE(DumpTables(*original, {}, want).ok());
    Status s = DumpTables(*encrypted, {}, got);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(got.str(), want.str());
  }
}

TEST(DatabaseTest, DefinitionSpanningTwoPages) {
  auto db = OpenOrDie(Fixture("V2000/testV2000.mdb"));
  ASSERT_TRUE(db);
  auto def = db->ReadTableDef("Table2");
  ASSERT_TRUE(def.ok()) << def.status().ToString();
  EXPECT_EQ(def->pages.size(), 2u);
  EXPECT_EQ(def->columns.size(), 89u);
  EXPECT_EQ(def->real_indexes.size(), 5u);
  for (const auto& li : def->indexes) EXPECT_FALSE(li.name.empty());
}

// A writer that copies a definition in place patches it at the positions the
// parser records: on every table of every fixture, each position holds the
// value the parser read there.
TEST(DatabaseTest, DefinitionPositionsHoldTheFieldsParsed) {
  uint64_t indexes = 0, related = 0, column_maps = 0;
  for (const auto& fixture : testing::AllMdbFixtures()) {
    SCOPED_TRACE(fixture);
    auto db = Database::Open(Env::Default(), Fixture(fixture));
    if (!db.ok()) continue;  // the fixtures that do not open are the reader's refusals, tested above
    for (const auto& entry : (*db)->Tables()) {
      SCOPED_TRACE(entry.name);
      std::vector<uint32_t> pages;
      auto bytes = ReadTableDefBytes((*db)->pager(), entry.table_page(), pages);
      ASSERT_TRUE(bytes.ok()) << bytes.status().ToString();
      DefinitionPositions at;
      auto def = ParseTableDef(*bytes, (*db)->version(), (*db)->text_code_page(), "test", &at);
      ASSERT_TRUE(def.ok()) << def.status().ToString();
      auto u32 = [&](size_t offset) { return U32(*bytes, offset); };
      ASSERT_EQ(at.real_indexes.size(), def->real_indexes.size());
      for (size_t i = 0; i < def->real_indexes.size(); ++i) {
        const auto& ri = def->real_indexes[i];
        EXPECT_EQ(u32(at.real_indexes[i].entry_count_at), ri.stored_row_count);
        EXPECT_EQ(u32(at.real_indexes[i].usage_map_at), ri.usage_map.ToStored());
        EXPECT_EQ(u32(at.real_indexes[i].first_page_at), ri.first_page);
        ++indexes;
      }
      ASSERT_EQ(at.related_table_at.size(), def->indexes.size());
      for (size_t i = 0; i < def->indexes.size(); ++i) {
        EXPECT_EQ(u32(at.related_table_at[i]), def->indexes[i].related_table_page);
        if (def->indexes[i].related_table_page != 0) ++related;
      }
      ASSERT_EQ(at.column_maps.size(), def->column_maps.size());
      for (size_t i = 0; i < def->column_maps.size(); ++i) {
        EXPECT_EQ(u32(at.column_maps[i].used_pages_at), def->column_maps[i].used_pages.ToStored());
        EXPECT_EQ(u32(at.column_maps[i].free_pages_at), def->column_maps[i].free_pages.ToStored());
        ++column_maps;
      }
    }
  }
  // The fixtures hold every kind of field, relationships and Memo maps included.
  EXPECT_GT(indexes, 100u);
  EXPECT_GT(related, 0u);
  EXPECT_GT(column_maps, 0u);
}

TEST(DatabaseTest, OverflowRowsKeepTheirSlot) {
  auto db = OpenOrDie(Fixture("V2000/overflowTestV2000.mdb"));
  ASSERT_TRUE(db);
  auto def = db->ReadTableDef("Table1");
  ASSERT_TRUE(def.ok());
  auto cursor = db->OpenRows(*def);
  ASSERT_TRUE(cursor.ok());
  int rows = 0, moved = 0;
  while (true) {
    auto more = (*cursor)->Next();
    ASSERT_TRUE(more.ok()) << more.status().ToString();
    if (!*more) break;
    ++rows;
    const RowData& r = (*cursor)->row();
    if (!(r.pointer == r.data_pointer)) {
      ++moved;
      // The bytes come from where the pointer led.
      auto again = db->ReadRow(r.pointer, "test");
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(again->data_pointer, r.data_pointer);
      EXPECT_EQ(again->bytes, r.bytes);
    }
  }
  EXPECT_EQ(static_cast<uint32_t>(rows), def->row_count);
  EXPECT_EQ(moved, 2);
}

}  // namespace
}  // namespace jet
