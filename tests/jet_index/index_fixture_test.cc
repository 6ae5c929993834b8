// The proof of the index layer against databases Access wrote: for every
// index of every table in every Jet 3, Jet 4 and ACE fixture (realworld/ and
// the encrypted ones included), walk the entries, read the row each one points
// at, encode that row's values for the index's columns and compare with the
// stored key byte for byte. Also every live row must have its entry (rows
// whose key columns are all null may be left out of an ignore-nulls index).
// An index over text in a sort order the encoder does not know is skipped
// and named in the test's output. Entries that another program wrote
// (tests/support/foreign_index_keys.h) must differ, and are counted apart.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/read/database.h"
#include "jet/format/index_key.h"
#include "jet/read/index_page.h"
#include "tests/support/foreign_index_keys.h"

namespace jet {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A row's key values, readable: text in double quotes with everything
// outside printable ASCII as \uXXXX.
std::string Describe(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) {
    if (!out.empty()) out += ", ";
    if (const auto* text = std::get_if<std::u16string>(&v)) {
      out += '"';
      for (char16_t c : *text) {
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        }
      }
      out += '"';
    } else if (IsNull(v)) {
      out += "null";
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      out += std::to_string(*n);
    } else {
      out += "(value)";
    }
  }
  return out;
}

size_t FirstDifference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

std::vector<std::string> JetFixtures() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(QDL_FIXTURES_DIR)) {
    // ACE files too: Access 2007 writes its text keys in the General order of
    // Jet 4, Access 2010 and later in their own General order. The file
    // under Office's encryption does not open.
    if (!e.is_regular_file() || e.path().filename() == "db2007-enc.accdb") continue;
    if (e.path().extension() == ".mdb" || e.path().extension() == ".accdb") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string IndexName(const TableDef& def, size_t real) {
  std::string name;
  for (const auto& li : def.indexes) {
    if (li.real_index != real) continue;
    if (!name.empty()) name += "/";
    name += li.name;
  }
  return name.empty() ? "real index " + std::to_string(real) : name;
}

struct Totals {
  uint64_t indexes = 0;
  uint64_t skipped_indexes = 0;  // text in a sort order the encoder does not know
  uint64_t entries = 0;
  uint64_t text_entries = 0;
  uint64_t indexes_2010 = 0;       // with text in the General order of Access 2010
  uint64_t text_entries_2010 = 0;
  uint64_t mismatches = 0;
  uint64_t foreign = 0;          // entries another program wrote, as listed
};

class IndexFixture : public testing::TestWithParam<std::string> {};

TEST_P(IndexFixture, EveryEntryMatchesTheKeyOfItsRow) {
  const std::string path = GetParam();
  const std::string fixture = std::filesystem::relative(path, QDL_FIXTURES_DIR).generic_string();
  auto opened = Database::Open(Env::Default(), path);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  Database& db = **opened;
  const HeaderInfo& header = db.header();
  Totals totals;

  for (const CatalogEntry& table : db.Tables()) {
    auto read_def = db.ReadTableDef(table.table_page());
    ASSERT_TRUE(read_def.ok()) << read_def.status().ToString();
    TableDef def = std::move(read_def).value();
    if (def.name.empty()) def.name = table.name;
    if (def.real_indexes.empty()) continue;

    std::map<uint16_t, size_t> position;  // column number -> place in a row's values
    for (size_t i = 0; i < def.columns.size(); ++i) position[def.columns[i].number] = i;

    std::set<RowPointer> live;
    std::map<RowPointer, std::vector<Value>> live_values;
    auto cursor = db.OpenRows(def);
    ASSERT_TRUE(cursor.ok()) << cursor.status().ToString();
    while (true) {
      auto more = (*cursor)->Next();
      ASSERT_TRUE(more.ok()) << more.status().ToString();
      if (!*more) break;
      live.insert((*cursor)->row().pointer);
      live_values[(*cursor)->row().pointer] = (*cursor)->row().values;
    }

    for (size_t ri = 0; ri < def.real_indexes.size(); ++ri) {
      const RealIndex& index = def.real_indexes[ri];
      const std::string where = def.name + "." + IndexName(def, ri);
      auto columns = KeyColumnsOf(def, index, header.sort_order, header.sort_order_version, header.code_page);
      if (!columns.ok() && columns.status().code() == Status::Code::kNotSupported) {
        std::printf("note: %s: %s: skipped: %s\n", fixture.c_str(), where.c_str(),
                    columns.status().ToString().c_str());
        // Every version of General that Access writes is built.
        EXPECT_EQ(columns.status().message().find("sort order 0x0409"), std::string::npos) << fixture << ": " << where;
        ++totals.skipped_indexes;
        continue;
      }
      ASSERT_TRUE(columns.ok()) << where << ": " << columns.status().ToString();
      const bool has_text = std::any_of(columns->begin(), columns->end(), [](const IndexKeyColumn& c) {
        return c.type == ColumnType::kText || c.type == ColumnType::kMemo;
      });
      const bool in_2010_order = std::any_of(columns->begin(), columns->end(), [](const IndexKeyColumn& c) {
        return (c.type == ColumnType::kText || c.type == ColumnType::kMemo) &&
               c.collation == TextCollation::kGeneral2010;
      });
      if (in_2010_order) ++totals.indexes_2010;

      auto key_of = [&](const std::vector<Value>& values) -> Result<std::vector<uint8_t>> {
        std::vector<Value> key_values;
        for (const auto& ic : index.columns) key_values.push_back(values.at(position.at(ic.column_number)));
        return EncodeIndexKey(*columns, key_values);
      };

      std::set<RowPointer> indexed;
      int mismatches = 0;
      IndexRef ref{def.name, IndexName(def, ri), def.page, index.first_page};
      auto walked = WalkIndex(db.pager(), db.version(), ref, [&](const IndexEntry& e) -> Status {
        indexed.insert(e.row);
        std::string at = where + " row " + std::to_string(e.row.page) + ":" + std::to_string(e.row.row);
        auto row = db.ReadRow(e.row, at);
        EXPECT_TRUE(row.ok()) << at << ": the entry points at no live row: " << row.status().ToString();
        if (!row.ok()) return Status::OK();
        auto values = db.DecodeRow(def, row->bytes);
        EXPECT_TRUE(values.ok()) << at << ": " << values.status().ToString();
        if (!values.ok()) return Status::OK();
        auto key = key_of(*values);
        EXPECT_TRUE(key.ok()) << at << ": " << key.status().ToString();
        if (!key.ok()) return Status::OK();
        ++totals.entries;
        if (has_text) ++totals.text_entries;
        if (in_2010_order) ++totals.text_entries_2010;
        bool same = std::equal(key->begin(), key->end(), e.key.begin(), e.key.end());
        if (qdltest::FindForeignIndexKey(fixture, def.name, IndexName(def, ri), e.row.page, e.row.row)) {
          EXPECT_FALSE(same) << at << ": listed as written by another program, but holds Access's key";
          ++totals.foreign;
          return Status::OK();
        }
        if (same) return Status::OK();
        ++totals.mismatches;
        if (++mismatches <= 5) {
          std::vector<Value> key_values;
          for (const auto& ic : index.columns) key_values.push_back(values->at(position.at(ic.column_number)));
          ADD_FAILURE() << fixture << ": " << at << " (leaf page " << e.leaf_page << ")\n  values  "
                        << Describe(key_values) << "\n  stored  " << Hex(e.key) << "\n  encoded " << Hex(*key)
                        << "\n  first difference at byte " << FirstDifference(e.key, *key);
        }
        return Status::OK();
      });
      ASSERT_TRUE(walked.ok()) << walked.status().ToString();
      EXPECT_EQ(mismatches, 0) << where << ": keys that differ";
      ++totals.indexes;

      for (const RowPointer& row : live) {
        if (indexed.count(row)) continue;
        bool all_null = true;
        for (const auto& ic : index.columns)
          all_null = all_null && IsNull(live_values[row].at(position.at(ic.column_number)));
        EXPECT_TRUE(index.ignore_nulls() && all_null)
            << where << ": live row " << row.page << ":" << row.row << " has no entry";
      }
    }
  }
  RecordProperty("indexes", std::to_string(totals.indexes));
  RecordProperty("skipped_indexes", std::to_string(totals.skipped_indexes));
  RecordProperty("entries", std::to_string(totals.entries));
  RecordProperty("text_entries", std::to_string(totals.text_entries));
  RecordProperty("indexes_2010", std::to_string(totals.indexes_2010));
  RecordProperty("text_entries_2010", std::to_string(totals.text_entries_2010));
  RecordProperty("mismatches", std::to_string(totals.mismatches));
  RecordProperty("foreign", std::to_string(totals.foreign));
  std::printf("%s: %llu indexes compared, %llu skipped, %llu entries, %llu with text, %llu indexes and %llu entries "
              "over text in the General order of 2010, %llu differ, %llu written by another program\n",
              fixture.c_str(), static_cast<unsigned long long>(totals.indexes),
              static_cast<unsigned long long>(totals.skipped_indexes),
              static_cast<unsigned long long>(totals.entries), static_cast<unsigned long long>(totals.text_entries),
              static_cast<unsigned long long>(totals.indexes_2010),
              static_cast<unsigned long long>(totals.text_entries_2010),
              static_cast<unsigned long long>(totals.mismatches), static_cast<unsigned long long>(totals.foreign));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IndexFixture, testing::ValuesIn(JetFixtures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::filesystem::path p(info.param);
                           std::string name = p.parent_path().filename().string() + "_" + p.stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace jet
