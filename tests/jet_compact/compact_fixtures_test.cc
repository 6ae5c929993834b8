// Every fixture (.mdb and .accdb) compacted: the call succeeds, the copy is no longer than
// the source, the check finds nothing, every table reads back with the same
// rows in the same order, the catalog, the permissions, the navigation pane
// and the complex columns keep naming the same objects (table ids follow
// their definition pages), the indexes' counts
// of distinct keys are true, and compacting the copy again changes not a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "compact_test_util.h"
#include "jet/check/check.h"
#include "jet/compact/compact_source.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/engine.h"
#include "tests/support/foreign_index_keys.h"
#include "tests/support/object_id_names.h"

namespace jet {
namespace {

using compacttest::Fixture;
using compacttest::ReadAll;
using compacttest::ScratchDir;

std::unique_ptr<Database> Open(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  return db.ok() ? std::move(db).value() : nullptr;
}

std::string Dump(Database& db, const std::string& table) {
  std::ostringstream out;
  Status s = DumpTables(db, {table}, out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out.str();
}

// The rows of a table that refer to objects by id, with each id replaced by
// the referenced object's name, as sorted text.
std::vector<std::string> RowsNamingObjects(Database& db, const std::string& table,
                                           const std::vector<std::string>& id_columns) {
  std::map<int64_t, std::string> names;
  for (const auto& e : db.catalog()) names[e.id] = e.name + "/" + std::to_string(e.type);
  std::vector<std::string> out;
  auto def = db.ReadTableDef(table);
  if (!def.ok()) return out;
  auto rows = db.OpenRows(*def);
  EXPECT_TRUE(rows.ok());
  if (!rows.ok()) return out;
  while (true) {
    auto more = (*rows)->Next();
    EXPECT_TRUE(more.ok()) << more.status().ToString();
    if (!more.ok() || !*more) break;
    std::string text;
    const auto& values = (*rows)->row().values;
    for (size_t i = 0; i < def->columns.size(); ++i) {
      const Value& v = values[i];
      const bool is_id = std::find(id_columns.begin(), id_columns.end(), def->columns[i].name) != id_columns.end();
      if (is_id && std::holds_alternative<int64_t>(v)) {
        auto it = names.find(std::get<int64_t>(v));
        text += it == names.end() ? "<unknown object>" : it->second;
      } else {
        AppendJsonValue(v, text);
      }
      text += "|";
    }
    out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CompactFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CompactFixtureTest, CopyIsDenseSoundAndHoldsTheSameRows) {
  ScratchDir dir;
  // A copy of the fixture: other tests may hold the shared file locked.
  const std::string source = dir.CopyFixture(GetParam(), "source.mdb");
  const std::string copy = dir.File("copy.mdb");
  const auto before = ReadAll(source);
  Status s = CompactDatabase(Env::Default(), source, copy);
  // Where the source holds index keys another program wrote, the entries
  // carried over as stored disagree with their rows; the compaction builds
  // those indexes anew, so the copy below passes the check all the same.
  ASSERT_TRUE(s.ok()) << s.ToString();
  const auto written = ReadAll(copy);
  EXPECT_LE(written.size(), before.size());
  EXPECT_EQ(ReadAll(source), before) << "the source was changed";

  auto a = Open(source);
  auto b = Open(copy);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->page_size(), a->page_size());
  EXPECT_EQ(written.size() % b->page_size(), 0u);
  // The header page is carried over whole: an encrypted database's copy has
  // its database key (and is read below through the same decryption).
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + b->page_size(), before.begin())) << "page 0 changed";
  EXPECT_EQ(b->header().database_key, a->header().database_key);
  auto report = CheckDatabase(*b);
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  for (const auto& d : report->defects) ADD_FAILURE() << FormatDefect(d);

  // Every table but those that hold object ids: the same rows, in order;
  // those: the same rows once ids are read as the objects they name.
  auto tables = a->Tables();
  ASSERT_EQ(b->Tables().size(), tables.size());
  for (const auto& t : tables) {
    const auto id_columns = qdltest::ObjectIdColumnsOf(t.name);
    if (id_columns.empty())
      EXPECT_EQ(Dump(*b, t.name), Dump(*a, t.name)) << "table " << t.name;
    else
      EXPECT_EQ(RowsNamingObjects(*b, t.name, id_columns), RowsNamingObjects(*a, t.name, id_columns)) << "table " << t.name;
  }
  // A table's id is its definition page in the copy too.
  int foreign_keys = 0;
  for (const auto& t : b->Tables()) {
    auto def = b->ReadTableDef(t.table_page());
    ASSERT_TRUE(def.ok()) << t.name << ": " << def.status().ToString();
    auto old = a->ReadTableDef(t.name);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(def->columns.size(), old->columns.size()) << t.name;
    EXPECT_EQ(def->real_indexes.size(), old->real_indexes.size()) << t.name;
    EXPECT_EQ(def->next_autonumber, old->next_autonumber) << t.name;
    // Foreign keys name the other table by its id, moved with it.
    for (size_t i = 0; i < def->indexes.size(); ++i) {
      const auto& li = def->indexes[i];
      if (li.related_index == -1) continue;
      auto other = b->ReadTableDef(li.related_table_page);
      auto other_before = a->ReadTableDef(old->indexes[i].related_table_page);
      ASSERT_TRUE(other.ok() && other_before.ok()) << t.name << " index " << li.name;
      EXPECT_EQ(other->columns.size(), other_before->columns.size()) << t.name << " index " << li.name;
      ++foreign_keys;
    }
    // Each index's count of distinct keys is true for its entries.
    compact::Source src(b->pager(), PageLayout::For(b->version()));
    for (const auto& ri : def->real_indexes) {
      uint32_t keys = 0;
      std::vector<uint8_t> last;
      ASSERT_TRUE(src.ForEachIndexEntry({t.name, "index", def->page, ri.first_page}, [&](std::span<const uint8_t> e) {
                       std::vector<uint8_t> key(e.begin(), e.end() - 4);
                       if (keys == 0 || key != last) ++keys;
                       last = std::move(key);
                       return Status::OK();
                     }).ok());
      EXPECT_EQ(ri.stored_row_count, keys) << t.name << " index " << ri.number;
    }
  }

  if (foreign_keys) RecordProperty("foreign_keys", foreign_keys);

  // The global map marks no page of the copy free, and, as Jet does, the
  // pages past its end that it covers.
  auto global = b->GlobalUsageMap();
  ASSERT_TRUE(global.ok()) << global.status().ToString();
  EXPECT_TRUE(global->pages().empty()) << global->pages().size() << " pages of the copy marked free";
  EXPECT_GT(global->pages_past_end(), 0u);
  EXPECT_EQ(global->first_page_past_end(), written.size() / b->page_size());

  // Page 0 is carried over as it is (version, key, password mask, dates).
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + b->page_size(), before.begin()));

  const std::string again = dir.File("again.mdb");
  s = CompactDatabase(Env::Default(), copy, again);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(ReadAll(again) == written) << "compacting the copy changed it";
}

std::vector<std::string> AllFixtures() {
  auto out = compacttest::MdbFixtures();
  for (auto& f : qdltest::AceFixtures()) out.push_back(std::move(f));
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompactFixtureTest, ::testing::ValuesIn(AllFixtures()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace jet
