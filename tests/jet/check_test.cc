// The check: clean on every fixture, and finding each kind of defect when it
// is planted in a copy of a fixture (Jet 3 and Jet 4). Also the exit
// statuses of `mdbmaint check`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/wait.h>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/index_page.h"
#include "jet/util/bytes.h"
#include "jet/format/data_page.h"
#include "jet/format/page_layout.h"
#include "jet/format/row_layout.h"
#include "test_files.h"
#include "tests/support/foreign_index_keys.h"

namespace jet {
namespace {

using testing::Fixture;
using testing::TempCopy;

std::unique_ptr<Database> Open(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) ADD_FAILURE() << db.status().ToString();
  return db.ok() ? std::move(db).value() : nullptr;
}

std::string Describe(const CheckReport& r) {
  std::string out = std::to_string(r.tables) + " tables, " + std::to_string(r.rows) + " rows\n";
  for (const auto& d : r.defects) out += FormatDefect(d) + "\n";
  for (const auto& n : r.notes) out += "note: " + FormatNote(n) + "\n";
  return out;
}

// Reading the rows on several threads (forced here even for small files)
// must give the very report one thread gives: same defects, same order.
void ExpectSameReportWhenSplit(Database& db, const CheckReport& one_thread) {
  for (unsigned threads : {2u, 3u}) {
    CheckOptions split;
    split.threads = threads;
    split.parallel_min_pages = 0;
    auto report = CheckDatabase(db, split);
    ASSERT_TRUE(report.ok()) << report.status().ToString();
    EXPECT_EQ(Describe(*report), Describe(one_thread)) << threads << " threads";
  }
}

// A finding holds as fields exactly the table, index and column its text
// names: `table "T", index "I"` gives table T and index I, and nothing else.
void ExpectNamesAsFields(const Finding& f) {
  auto named = [&](const std::string& what) {
    const std::string opening = what + " \"";
    size_t at = f.object.find(opening);
    if (at == std::string::npos) return std::string();
    at += opening.size();
    return f.object.substr(at, f.object.find('"', at) - at);
  };
  SCOPED_TRACE(f.object + ": " + f.message);
  EXPECT_EQ(f.table, f.object.starts_with("table \"") ? named("table") : "");
  EXPECT_EQ(f.index, named("index"));
  EXPECT_EQ(f.column, named("column"));
}

CheckReport CheckOnOneThread(Database& db) {
  CheckOptions one;
  one.threads = 1;
  auto report = CheckDatabase(db, one);
  EXPECT_TRUE(report.ok()) << report.status().ToString();
  return report.ok() ? *report : CheckReport{};
}

// Whether `d` is the key mismatch of an index entry that another program
// wrote (tests/support/foreign_index_keys.h): Access's key differs, and the
// check says so.
bool IsForeignKey(const Defect& d, const qdltest::ForeignIndexKey& k) {
  const std::string m = FormatDefect(d);
  return m.find("table \"" + k.table + "\"") != std::string::npos &&
         m.find("index \"" + k.index + "\"") != std::string::npos &&
         m.find("entry for page " + std::to_string(k.row_page) + " row " + std::to_string(k.row) + " ") !=
             std::string::npos &&
         m.find("does not match the row") != std::string::npos;
}

TEST(CheckTest, EveryFixtureIsSound) {
  for (const auto& f : testing::AllMdbFixtures()) {
    SCOPED_TRACE(f);
    auto db = Open(Fixture(f));
    ASSERT_TRUE(db);
    CheckReport report = CheckOnOneThread(*db);
    std::vector<Defect> unexpected = report.defects;
    for (const auto& k : qdltest::ForeignIndexKeys()) {
      if (k.fixture != f) continue;
      auto it = std::find_if(unexpected.begin(), unexpected.end(), [&](const Defect& d) { return IsForeignKey(d, k); });
      EXPECT_TRUE(it != unexpected.end()) << "the key another program wrote is not reported: " << k.table << "."
                                          << k.index << " row " << k.row_page << ":" << k.row;
      if (it != unexpected.end()) unexpected.erase(it);
    }
    for (const auto& d : unexpected) ADD_FAILURE() << FormatDefect(d);
    for (const auto& n : report.notes) ExpectNamesAsFields(n);
    EXPECT_GT(report.rows, 0u);
    ExpectSameReportWhenSplit(*db, report);
  }
}

// Where things are in a file, found through the reader.
struct Locator {
  Database& db;
  uint64_t PageOffset(uint32_t page) const { return uint64_t{page} * db.page_size(); }
  TableDef Table(const std::string& name) const {
    auto def = db.ReadTableDef(name);
    EXPECT_TRUE(def.ok()) << def.status().ToString();
    return def.ok() ? *def : TableDef{};
  }
  // File offset of the bytes of the row `p` (after overflow pointers).
  uint64_t RowOffset(RowPointer p) const {
    auto loc = db.ReadRow(p, "test");
    EXPECT_TRUE(loc.ok()) << loc.status().ToString();
    return PageOffset(loc->data_pointer.page) + loc->offset;
  }
  RowData FirstRow(const TableDef& def) const {
    auto cursor = db.OpenRows(def, RowCursorOptions{false, false});
    EXPECT_TRUE(cursor.ok());
    auto more = (*cursor)->Next();
    EXPECT_TRUE(more.ok() && *more);
    return (*cursor)->row();
  }
  // File offset of the first chained (multi-page) long value row of `table`.
  uint64_t FirstChainedLongValueRow(const std::string& table) const {
    TableDef def = Table(table);
    auto cursor = db.OpenRows(def, RowCursorOptions{false, false});
    while (true) {
      auto more = (*cursor)->Next();
      if (!more.ok() || !*more) break;
      const auto& row = (*cursor)->row();
      auto layout = ParseRowLayout(row.bytes, db.version(), def.var_column_count);
      for (const auto& c : def.columns) {
        if (!c.is_long_value()) continue;
        auto cell = LocateCell(row.bytes, *layout, c);
        if (!cell->present || cell->length < 12) continue;
        if ((U32(row.bytes, cell->offset) >> 30) == 0) return RowOffset(RowPointer::FromStored(U32(row.bytes, cell->offset + 4)));
      }
    }
    ADD_FAILURE() << "no chained long value in " << table;
    return 0;
  }
};

using Plant = std::function<void(const Locator&, const TempCopy&)>;

struct PlantCase {
  const char* what;
  DefectKind kind;
  Plant plant;
};

std::vector<PlantCase> PlantCases(bool jet3) {
  return {
      {"stored row count off by five", DefectKind::kRowCount,
       [jet3](const Locator& at, const TempCopy& f) {
         TableDef t = at.Table("Table1");
         f.WriteU32(at.PageOffset(t.page) + (jet3 ? 12 : 16), t.row_count + 5);
       }},
      {"table definition page overwritten", DefectKind::kCatalog,
       [](const Locator& at, const TempCopy& f) { f.Write(at.PageOffset(at.Table("Table1").page), {0x01}); }},
      {"data page given to another table", DefectKind::kPage,
       [](const Locator& at, const TempCopy& f) {
         RowData row = at.FirstRow(at.Table("Table1"));
         f.WriteU32(at.PageOffset(row.pointer.page) + 4, 3);
       }},
      {"usage map reaching past the file", DefectKind::kUsageMap,
       [](const Locator& at, const TempCopy& f) {
         uint64_t map = at.RowOffset(at.Table("Table1").used_pages);
         ASSERT_EQ(f.Read(map, 1)[0], 0) << "an inline map";
         f.WriteU32(map + 1, 0x00FFFF00);
       }},
      {"row whose offsets run out of the row", DefectKind::kRow,
       [jet3](const Locator& at, const TempCopy& f) {
         RowData row = at.FirstRow(at.Table("Table1"));
         uint32_t cols = jet3 ? row.bytes[0] : U16(row.bytes, 0);
         uint64_t var_len_at = at.RowOffset(row.pointer) + row.bytes.size() - (cols + 7) / 8 - (jet3 ? 1 : 2);
         f.Write(var_len_at, {0xF0});
       }},
      {"long value chain looping onto itself", DefectKind::kLongValue,
       [](const Locator& at, const TempCopy& f) {
         uint64_t lv = at.FirstChainedLongValueRow("MSP_PROJECTS");
         uint32_t page = static_cast<uint32_t>(lv / at.db.page_size());
         // Find the slot of this row to point it at itself.
         auto p = at.db.pager().ReadCopy(page);
         uint32_t table = at.db.version() == JetVersion::kJet3 ? 10 : 14;
         uint16_t count = U16(*p, table - 2);
         for (uint16_t r = 0; r < count; ++r)
           if ((U16(*p, table + 2 * r) & 0x1FFF) == lv % at.db.page_size())
             f.WriteU32(lv, RowPointer{page, r}.ToStored());
       }},
      {"index key changed", DefectKind::kIndex,
       [](const Locator& at, const TempCopy& f) {
         TableDef t = at.Table("Table1");
         for (const auto& li : t.indexes)
           if (li.name == "PrimaryKey") {
             uint32_t leaf = t.real_indexes[li.real_index].first_page;
             uint64_t entry = at.PageOffset(leaf) + PageLayout::For(at.db.version()).index_entries_offset();
             f.Write(entry + 4, {static_cast<uint8_t>(f.Read(entry + 4, 1)[0] ^ 0x01)});
           }
       }},
  };
}

TEST(CheckTest, FindsPlantedDefects) {
  struct FileCase {
    const char* fixture;
    const char* long_values;  // fixture with chained long values
    bool jet3;
  } files[] = {
      {"V1997/testV1997.mdb", "V1997/test2V1997.mdb", true},
      {"V2000/testV2000.mdb", "V2000/test2V2000.mdb", false},
  };
  for (const auto& file : files) {
    for (const auto& c : PlantCases(file.jet3)) {
      SCOPED_TRACE(std::string(file.fixture) + ": " + c.what);
      const char* fixture = c.kind == DefectKind::kLongValue ? file.long_values : file.fixture;
      TempCopy copy(fixture);
      {
        auto db = Open(copy.path());
        ASSERT_TRUE(db);
        c.plant(Locator{*db}, copy);
      }
      auto db = Open(copy.path());
      ASSERT_TRUE(db);
      CheckReport report = CheckOnOneThread(*db);
      bool found = false;
      for (const auto& d : report.defects) {
        found |= d.kind == c.kind;
        ExpectNamesAsFields(d);
      }
      EXPECT_TRUE(found) << "expected a " << DefectKindName(c.kind) << " defect; found:\n" << Describe(report);
      ExpectSameReportWhenSplit(*db, report);
    }
  }
}

// An index over text in the General order of Access 2010 is compared with
// its rows byte for byte. Table "data" of the emoticons fixture holds "a",
// an emoticon (a surrogate pair) and "a" in its indexed column "data". Text
// whose key the code tables do not give (here a surrogate left without its
// pair) makes the index fall back to the comparison by row pointer and
// count, with a note naming the character; entries naming lost rows are
// still found then.
TEST(CheckTest, IndexInTheGeneralOrderOf2010) {
  const char* fixture = "V2010/testEmoticonsV2010.accdb";
  auto utf16 = [](std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
  };
  // Replaces the row text `from` with `to` (as long) where it is stored.
  auto replace_text = [&](const TempCopy& copy, std::u16string_view from, std::u16string_view to) {
    const auto needle = utf16(from);
    const auto file = copy.Read(0, static_cast<size_t>(std::filesystem::file_size(copy.path())));
    auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    ASSERT_NE(at, file.end());
    ASSERT_EQ(std::search(at + 1, file.end(), needle.begin(), needle.end()), file.end()) << "stored twice";
    copy.Write(static_cast<uint64_t>(at - file.begin()), utf16(to));
  };
  // Marks the row of table "data" whose text is `text` deleted.
  auto delete_row = [&](const TempCopy& copy, std::u16string_view text) {
    auto db = Open(copy.path());
    ASSERT_TRUE(db);
    auto def = db->ReadTableDef("data");
    ASSERT_TRUE(def.ok());
    auto cursor = db->OpenRows(*def);
    ASSERT_TRUE(cursor.ok());
    const size_t column = static_cast<size_t>(def->FindColumn("data") - def->columns.data());
    while (true) {
      auto more = (*cursor)->Next();
      ASSERT_TRUE(more.ok() && *more) << "no such row";
      const auto* v = std::get_if<std::u16string>(&(*cursor)->row().values[column]);
      if (!v || *v != text) continue;
      const RowPointer at = (*cursor)->row().pointer;
      const uint64_t slot = uint64_t{at.page} * db->page_size() +
                            PageLayout::For(db->version()).data_header_size() + 2u * at.row;
      const auto old = copy.Read(slot, 2);
      copy.WriteU16(slot, static_cast<uint16_t>((old[0] | (old[1] << 8)) | kRowDeletedFlag));
      return;
    }
  };
  const std::u16string smile = u"a\U0001F600a", grin = u"a\U0001F601a";
  struct Case {
    const char* what;
    std::function<void(const TempCopy&)> damage;
    const char* defect;  // in the defects of index "data", or "" for none
    const char* note;    // in a note on index "data", or "" for none
  } cases[] = {
      {"as Access wrote it", [](const TempCopy&) {}, "", ""},
      {"a row's text changed under its entry",
       [&](const TempCopy& c) { replace_text(c, smile, u"b\U0001F600a"); }, "holds a key that does not match the row", ""},
      {"a surrogate without its pair",
       [&](const TempCopy& c) { replace_text(c, smile, u"a\xD83D" u"ba"); }, "",
       "U+D83D at character 2 is unknown (a surrogate outside a pair)); the entries are compared with the rows by row "
       "pointer and count"},
      {"a surrogate without its pair, and a row lost",
       [&](const TempCopy& c) {
         replace_text(c, smile, u"a\xD83D" u"ba");
         delete_row(c, grin);
       },
       "points at no live row", "by row pointer and count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempCopy copy(fixture);
    c.damage(copy);
    auto db = Open(copy.path());
    ASSERT_TRUE(db);
    CheckReport report = CheckOnOneThread(*db);
    std::string defects, notes;
    for (const auto& d : report.defects)
      if (d.table == "data" && d.index == "data") defects += FormatDefect(d) + "\n";
    for (const auto& n : report.notes)
      if (n.table == "data" && n.index == "data") notes += FormatNote(n) + "\n";
    if (*c.defect) {
      EXPECT_NE(defects.find(c.defect), std::string::npos) << Describe(report);
    } else {
      EXPECT_EQ(defects, "");
      EXPECT_TRUE(report.sound()) << Describe(report);
    }
    if (*c.note) {
      EXPECT_NE(notes.find(c.note), std::string::npos) << Describe(report);
    } else {
      EXPECT_EQ(notes, "");
    }
    ExpectSameReportWhenSplit(*db, report);
  }
}

// Notes are findings with names too: Access leaves the stored row count of
// MSysACEs behind its rows, which is told as a note on that table.
TEST(CheckTest, NotesNameTheirTable) {
  auto db = Open(Fixture("V2000/testV2000.mdb"));
  ASSERT_TRUE(db);
  CheckReport report = CheckOnOneThread(*db);
  ASSERT_EQ(report.notes.size(), 1u) << Describe(report);
  const Note& n = report.notes[0];
  EXPECT_EQ(n.kind, DefectKind::kRowCount);
  EXPECT_EQ(n.table, "MSysACEs");
  EXPECT_NE(n.page, 0u);
  EXPECT_EQ(FormatNote(n), "table \"MSysACEs\": table definition counts 61 rows, the table holds 64");
}

int RunMdbmaint(const std::string& args) {
  int rc = std::system((std::string(MDBMAINT_PATH) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(CheckTest, MdbmaintExitStatus) {
  TempCopy damaged("V2000/testV2000.mdb");
  {
    auto db = Open(damaged.path());
    ASSERT_TRUE(db);
    Locator at{*db};
    TableDef t = at.Table("Table1");
    damaged.WriteU32(at.PageOffset(t.page) + 16, t.row_count + 1);
  }
  TempCopy not_jet("V2000/testV2000.mdb");
  not_jet.Write(0, std::vector<uint8_t>(64, 'x'));

  EXPECT_EQ(RunMdbmaint("check " + Fixture("V2003/testV2003.mdb")), 0);
  EXPECT_EQ(RunMdbmaint("check " + damaged.path()), 1);
  EXPECT_EQ(RunMdbmaint("check " + not_jet.path()), 2);
  EXPECT_EQ(RunMdbmaint("check " + Fixture("V2007/db2007-enc.accdb")), 2);
  EXPECT_EQ(RunMdbmaint("check --threads 1 " + damaged.path()), 1);
  EXPECT_EQ(RunMdbmaint("check --threads 3 " + Fixture("V2003/testV2003.mdb")), 0);
  EXPECT_EQ(RunMdbmaint("check --threads 0 " + Fixture("V2003/testV2003.mdb")), 2) << "a bad thread count";
  EXPECT_EQ(RunMdbmaint("check --threads " + Fixture("V2003/testV2003.mdb")), 2);
}

}  // namespace
}  // namespace jet
