// Jet 3 text in another code page than its header names (Chinese text in GBK
// under a header that says 1252): compaction and repair keep the stored bytes
// of every text, the rows a repair writes anew hold their text in the code
// page it was read in, and the index keys the engine writes for such a file
// are the ones Access wrote. The same file saying 936 throughout has its
// text indexes carried over as stored.
#include <gtest/gtest.h>

#include <set>

#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/format/page_layout.h"
#include "jet/format/text_codec.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "jet/write/row_encoder.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/object_id_names.h"

namespace {

using repairtest::FixtureBytes;
using repairtest::ReadRows;
using repairtest::RowText;

constexpr char kGbkFixture[] = "realworld/02_charsetGBK.mdb";

// Every table's rows as the dump writes them, read in the header's code page
// (1252), in which every byte is a character of its own: equal text is equal
// bytes. The writer renumbers table ids, which MSysObjects and MSysACEs
// hold; of those two only the names and the row count are compared.
std::map<std::string, std::multiset<std::string>> StoredTexts(jet::Env& env, const std::string& path) {
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [table, rows] : ReadRows(env, path)) {
    auto& mine = out[table];
    for (const RowText& r : rows) mine.insert(qdltest::HoldsObjectIds(table) ? "row" : r.values);
  }
  return out;
}

// table1's one text, read in 936.
std::u16string ChineseText(jet::Env& env, const std::string& path) {
  jet::OpenOptions options;
  options.code_page = 936;
  auto db = jet::Database::Open(env, path, options);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return u"";
  auto def = (*db)->ReadTableDef("table1");
  EXPECT_TRUE(def.ok()) << def.status().ToString();
  if (!def.ok()) return u"";
  auto rows = (*db)->OpenRows(*def);
  EXPECT_TRUE(rows.ok());
  if (!rows.ok()) return u"";
  auto first = (*rows)->Next();
  EXPECT_TRUE(first.ok() && *first);
  if (!first.ok() || !*first) return u"";
  const jet::ColumnDef* field = def->FindColumn("field1");
  const auto* text = std::get_if<std::u16string>(&(*rows)->row().values[static_cast<size_t>(field - def->columns.data())]);
  return text ? *text : u"";
}

jet::CheckReport CheckOf(jet::Env& env, const std::string& path) {
  auto db = jet::Database::Open(env, path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return {};
  auto report = jet::CheckDatabase(**db, {});
  EXPECT_TRUE(report.ok()) << report.status().ToString();
  return report.ok() ? *report : jet::CheckReport{};
}

// The pages to damage, found by the reader: the first page of every text
// index of the catalog and a data page of a table other than table1.
struct Targets {
  std::vector<uint32_t> text_index_leaves;
  uint32_t other_data_page = 0;
  std::string other_table;
};

Targets FindTargets(jet::Env& env, const std::string& path) {
  Targets t;
  auto db = jet::Database::Open(env, path);
  if (!db.ok()) return t;
  for (const auto& e : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    for (const auto& ri : def->real_indexes) {
      const jet::ColumnDef* c = ri.columns.empty() ? nullptr : def->ColumnByNumber(ri.columns.back().column_number);
      if (e.name == "MSysObjects" && c && c->is_text()) t.text_index_leaves.push_back(ri.first_page);
    }
    if (e.name == "MSysModules2") {
      auto map = (*db)->ReadUsageMap(def->used_pages, e.name);
      if (map.ok() && !map->pages().empty()) {
        t.other_data_page = map->pages().front();
        t.other_table = e.name;
      }
    }
  }
  return t;
}

TEST(ForeignCodePageTest, CompactionKeepsEveryStoredText) {
  repairtest::MemDatabase m;
  m.env.AddFile(m.path, FixtureBytes(kGbkFixture));
  const std::string copy = "/db/compacted.mdb";
  const jet::Status s = jet::compact::Compact(m.env, m.path, copy);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(StoredTexts(m.env, copy), StoredTexts(m.env, m.path));
  EXPECT_EQ(ChineseText(m.env, copy), u"GBK\u7f16\u7801");
  EXPECT_TRUE(CheckOf(m.env, copy).sound());
}

// The repair rebuilds the catalog's text indexes from the rows and drops the
// rows of a lost page; every text it keeps holds its bytes.
TEST(ForeignCodePageTest, RepairKeepsEveryStoredTextAndWritesAccesssKeys) {
  repairtest::MemDatabase m;
  std::vector<uint8_t> bytes = FixtureBytes(kGbkFixture);
  m.env.AddFile(m.path, bytes);
  const auto original = StoredTexts(m.env, m.path);
  // The evidence about keys: every index entry of the sound file, text keys
  // included, is compared with the key the engine builds from its row (no
  // note says otherwise) and agrees.
  const jet::CheckReport sound = CheckOf(m.env, m.path);
  EXPECT_TRUE(sound.sound());
  EXPECT_TRUE(sound.notes.empty()) << jet::FormatNote(sound.notes.front());

  const Targets t = FindTargets(m.env, m.path);
  ASSERT_FALSE(t.text_index_leaves.empty());
  ASSERT_NE(t.other_data_page, 0u);
  constexpr size_t kPage = 2048;
  for (uint32_t p : t.text_index_leaves) {
    ASSERT_EQ(bytes[p * kPage], 0x04) << "page " << p << " is an index leaf";
    std::fill_n(bytes.begin() + p * kPage, kPage, 0);
  }
  ASSERT_EQ(bytes[t.other_data_page * kPage], 0x01);
  std::fill_n(bytes.begin() + t.other_data_page * kPage, kPage, 0);
  m.env.AddFile(m.path, bytes);

  jet::RepairReport report;
  const jet::Status s = jet::Repair(m.env, m.path, &report);
  ASSERT_TRUE(s.ok()) << s.ToString() << "\n" << jet::FormatRepairReport(report);
  EXPECT_TRUE(report.repaired);
  EXPECT_TRUE(report.carried_indexes.empty()) << "the keys are built, not carried";

  const auto repaired = StoredTexts(m.env, m.path);
  ASSERT_EQ(repaired.size(), original.size());
  for (const auto& [table, rows] : original) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(repaired.count(table));
    if (table == t.other_table) {
      // Its lost page's rows are gone; what is left is as it was.
      for (const auto& r : repaired.at(table)) EXPECT_TRUE(rows.count(r)) << r;
      EXPECT_LT(repaired.at(table).size(), rows.size());
    } else {
      EXPECT_EQ(repaired.at(table), rows);
    }
  }
  EXPECT_EQ(ChineseText(m.env, m.path), u"GBK\u7f16\u7801");
  // The rebuilt keys agree with the rows as Access's agreed with them.
  const jet::CheckReport after = CheckOf(m.env, m.path);
  EXPECT_TRUE(after.sound()) << (after.defects.empty() ? "" : jet::FormatDefect(after.defects.front()));
  EXPECT_TRUE(after.notes.empty());
}

// The GBK fixture as Access on a Chinese system would have written it: the
// header and every text column name 936. The text index keys of such a file
// cannot be built (the General order is known for 1252 only), so the check
// compares them by row pointer, and a repair whose damage spares them carries
// them over as stored, with every stored text unchanged.
std::vector<uint8_t> SayingCodePage936(std::vector<uint8_t> bytes) {
  constexpr size_t kHeaderCodePage = 0x3C;  // in the header's masked area: flip the bits that differ
  const uint16_t was = 1252, now = 936;
  bytes[kHeaderCodePage] ^= static_cast<uint8_t>((was ^ now) & 0xFF);
  bytes[kHeaderCodePage + 1] ^= static_cast<uint8_t>((was ^ now) >> 8);
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  EXPECT_TRUE(db.ok());
  if (!db.ok()) return bytes;
  EXPECT_EQ((*db)->header().code_page, 936);
  const jet::PageLayout L = jet::PageLayout::For(jet::JetVersion::kJet3);
  for (const auto& e : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    const size_t columns = def->page * size_t{2048} + L.tdef_header_size() +
                           L.tdef_real_idx_entry_size() * def->real_indexes.size();
    for (const auto& c : def->columns) {
      if (!c.is_text()) continue;
      const size_t at = columns + L.tdef_column_entry_size() * c.definition_index + L.col_code_page();
      EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), 1252) << e.name << "." << c.name;
      bytes[at] = static_cast<uint8_t>(now & 0xFF);
      bytes[at + 1] = static_cast<uint8_t>(now >> 8);
    }
  }
  return bytes;
}

TEST(ForeignCodePageTest, TextIndexesOfAnotherCodePageAreCarriedAsStored) {
  repairtest::MemDatabase m;
  std::vector<uint8_t> bytes = SayingCodePage936(FixtureBytes(kGbkFixture));
  m.env.AddFile(m.path, bytes);
  EXPECT_EQ(ChineseText(m.env, m.path), u"GBK\u7f16\u7801");
  const jet::CheckReport sound = CheckOf(m.env, m.path);
  EXPECT_TRUE(sound.sound());
  ASSERT_FALSE(sound.notes.empty());
  for (const auto& n : sound.notes) EXPECT_NE(n.message.find("by row pointer and count"), std::string::npos) << n.message;
  const auto original = StoredTexts(m.env, m.path);

  const Targets t = FindTargets(m.env, m.path);
  ASSERT_NE(t.other_data_page, 0u);
  std::fill_n(bytes.begin() + t.other_data_page * size_t{2048}, 2048, 0);
  m.env.AddFile(m.path, bytes);
  jet::RepairReport report;
  const jet::Status s = jet::Repair(m.env, m.path, &report);
  ASSERT_TRUE(s.ok()) << s.ToString() << "\n" << jet::FormatRepairReport(report);
  std::string carried;
  for (const auto& c : report.carried_indexes) carried += c + "\n";
  for (const char* index : {"MSysObjects", "MSysRelationships"})
    EXPECT_NE(carried.find(std::string("table \"") + index + "\""), std::string::npos) << carried;

  const auto repaired = StoredTexts(m.env, m.path);
  for (const auto& [table, rows] : original) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(repaired.count(table));
    if (table == t.other_table) continue;
    EXPECT_EQ(repaired.at(table), rows);
  }
  EXPECT_EQ(ChineseText(m.env, m.path), u"GBK\u7f16\u7801");
  const jet::CheckReport after = CheckOf(m.env, m.path);
  EXPECT_TRUE(after.sound()) << (after.defects.empty() ? "" : jet::FormatDefect(after.defects.front()));
}

// A row the repair writes anew (the catalog row of a table it recovers)
// holds its text in the code page it was read in: the bytes it came from,
// those that are no character of 1252 and those beyond Latin-1 included.
TEST(ForeignCodePageTest, RowsWrittenAnewKeepTheirTextsBytes) {
  repairtest::MemDatabase m;
  m.env.AddFile(m.path, FixtureBytes(kGbkFixture));
  auto db = jet::Database::Open(m.env, m.path);
  ASSERT_TRUE(db.ok());
  auto def = (*db)->ReadTableDef("table1");
  ASSERT_TRUE(def.ok());
  auto rows = (*db)->OpenRows(*def);
  ASSERT_TRUE(rows.ok());
  auto first = (*rows)->Next();
  ASSERT_TRUE(first.ok() && *first);
  const std::vector<uint8_t> stored = (*rows)->row().bytes;
  const auto& values = (*rows)->row().values;

  // The row Access wrote, written again from the values read in 1252 and in 936.
  auto again = jet::writer::EncodeRow(*def, values, nullptr, (*db)->header().code_page);
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  EXPECT_EQ(*again, stored);
  // The column names 1252 itself; without it, the database's code page counts.
  jet::TableDef plain = *def;
  for (auto& c : plain.columns) c.code_page = 0;
  std::vector<jet::Value> chinese = values;
  const jet::ColumnDef* field = def->FindColumn("field1");
  const size_t at = static_cast<size_t>(field - def->columns.data());
  chinese[at] = std::u16string(u"GBK\u7f16\u7801");
  auto in_936 = jet::writer::EncodeRow(plain, chinese, nullptr, 936);
  ASSERT_TRUE(in_936.ok()) << in_936.status().ToString();
  EXPECT_EQ(*in_936, stored);

  struct Case {
    uint16_t code_page;
    std::u16string text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {1252, u"\u20ac\u0081\u008d\u008f\u0090\u009d\u017d", {0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x8E}},
      {1251, u"\u0416\u0436", {0xC6, 0xE6}},
      {936, u"\u4e02\u20ac", {0x81, 0x40, 0x80}},
  };
  for (const auto& c : cases) {
    std::vector<jet::Value> row = values;
    row[at] = c.text;
    auto encoded = jet::writer::EncodeRow(plain, row, nullptr, c.code_page);
    ASSERT_TRUE(encoded.ok()) << c.code_page << ": " << encoded.status().ToString();
    auto decoded = (*db)->DecodeRow(*def, *encoded);
    ASSERT_TRUE(decoded.ok());
    // Read back in 1252, whatever it was written in: the bytes themselves.
    std::u16string want;
    for (uint8_t b : c.bytes) want += (*jet::DecodeCodePageText(std::vector<uint8_t>{b}, 1252))[0];
    EXPECT_EQ(std::get<std::u16string>((*decoded)[at]), want) << c.code_page;
  }
  // What a code page cannot hold is refused, not written as '?'.
  std::vector<jet::Value> row = values;
  row[at] = std::u16string(u"\u4e2d");
  EXPECT_FALSE(jet::writer::EncodeRow(plain, row, nullptr, 1252).ok());
  EXPECT_FALSE(jet::writer::EncodeRow(*def, row, nullptr, 936).ok()) << "the column's own code page wins";
}

}  // namespace
