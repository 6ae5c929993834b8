// The call's contract: a database in use is refused; any failing file
// operation leaves the file as it was (or, past the rename, repaired) and no
// copy behind, also across a crash; links and permission bits survive the
// replace; an index in a sort order the key encoder does not know is carried
// over as stored, and where it is itself damaged fails the repair with a
// clear error and leaves the file alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "jet/check/check.h"
#include "jet/compact/compact_source.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "jet/io/replace_file.h"
#include "tests/jet_repair/damage_corpus.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/fault_env.h"

namespace {

// A copy of a fixture with one data page zeroed: the check finds it, the
// repair has work to do.
std::vector<uint8_t> DamagedCopy(const std::string& fixture) {
  for (auto& c : repairtest::DamageCases(fixture, 1))
    if (c.name.ends_with("data page zeroed")) return c.bytes;
  ADD_FAILURE() << fixture << ": no data page to damage";
  return {};
}

bool Sound(jet::Env& env, const std::string& path) {
  auto db = jet::Database::Open(env, path);
  if (!db.ok()) return false;
  auto check = jet::CheckDatabase(**db);
  return check.ok() && check->sound();
}

TEST(RepairContractTest, DatabaseInUseIsRefused) {
  const auto damaged = DamagedCopy("V1997/testV1997.mdb");
  for (const char* held : {"/db/data.mdb", "/db/data.ldb"}) {
    SCOPED_TRACE(held);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    if (std::string(held).ends_with(".ldb")) m.env.AddFile(held, {});
    m.env.SetLockedByOtherProgram(held, true);
    jet::Status s = jet::Repair(m.env, m.path, nullptr);
    EXPECT_TRUE(s.IsBusy()) << s.ToString();
    EXPECT_EQ(m.env.FileBytes(m.path), damaged);
  }
}

TEST(RepairContractTest, AnyFailingFileOperationLeavesTheFileWholeEvenAcrossACrash) {
  const auto damaged = DamagedCopy("V2000/indexTestV2000.mdb");
  std::vector<uint8_t> repaired;
  uint64_t operations = 0;
  {
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    qdltest::FaultEnv counting(m.env);
    ASSERT_TRUE(jet::Repair(counting, m.path, nullptr).ok());
    operations = counting.operations();
    repaired = *m.env.FileBytes(m.path);
    m.env.SimulateCrash();
    EXPECT_EQ(m.env.FileBytes(m.path), repaired) << "the repaired file did not survive a crash";
  }
  ASSERT_NE(repaired, damaged);
  for (qdltest::Fault fault : {qdltest::Fault::kIOError, qdltest::Fault::kShortWrite}) {
    for (uint64_t n = 1; n <= operations; ++n) {
      repairtest::MemDatabase m;
      m.env.AddFile(m.path, damaged);
      qdltest::FaultEnv env(m.env);
      env.Arm(n, fault);
      jet::Status s = jet::Repair(env, m.path, nullptr);
      const std::string where = std::string(qdltest::FaultName(fault)) + " at operation " + std::to_string(n) + " (" +
                                (n <= env.trace().size() ? env.trace()[n - 1] : "?") + "): " + s.ToString();
      auto now = m.env.FileBytes(m.path);
      if (s.ok()) {
        EXPECT_EQ(now, repaired) << where;
      } else {
        EXPECT_TRUE(now == damaged || now == repaired) << where;
      }
      EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path}) << where;
      m.env.SimulateCrash();
      now = m.env.FileBytes(m.path);
      EXPECT_TRUE(now == damaged || now == repaired) << "after a crash, " << where;
    }
  }
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdl-repair-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(RepairContractTest, ThroughALinkTheFileIsRepairedAndKeepsItsPermissions) {
  ScratchDir dir;
  const std::string real = dir.File("data.mdb"), link = dir.File("link.mdb");
  WriteFile(real, DamagedCopy("V1997/testV1997.mdb"));
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink("data.mdb", link);

  jet::RepairReport report;
  jet::Status s = jet::Repair(jet::Env::Default(), link, &report);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(report.repaired);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "data.mdb");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Sound(jet::Env::Default(), real));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data.mdb", "link.mdb"}));
}

TEST(RepairContractTest, ReplaceFileRefusesWhatIsNotARegularFileAndKeepsBothFiles) {
  jet::MemEnv env;
  env.AddFile("/d/new", {1, 2, 3}, 0600);
  env.AddFile("/d/old", {9}, 0640);
  ASSERT_TRUE(jet::ReplaceFile(env, "/d/new", "/d/old").ok());
  EXPECT_EQ(env.FileBytes("/d/old"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(env.Stat("/d/old")->mode & 07777, 0640u);
  EXPECT_FALSE(env.Exists("/d/new"));

  env.AddFile("/d/new", {4});
  EXPECT_FALSE(jet::ReplaceFile(env, "/d/new", "/d/missing").ok());
  EXPECT_EQ(env.FileBytes("/d/new"), (std::vector<uint8_t>{4}));
}

// Sets the stored sort order of every text column of the first user table
// that has an index over one (and, on Jet 4, its version when given);
// returns false when the fixture has none.
bool SetTextIndexSortOrder(std::vector<uint8_t>& bytes, uint16_t sort_order, std::optional<uint8_t> version = {}) {
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  if (!db.ok()) return false;
  const bool jet4 = (*db)->version() == jet::JetVersion::kJet4;
  const size_t first_block = jet4 ? 63 : 43, real_entry = jet4 ? 12 : 8, column_entry = jet4 ? 25 : 18;
  for (const auto& e : (*db)->Tables()) {
    if (e.is_system()) continue;
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    bool text_index = false;
    for (const auto& ri : def->real_indexes)
      for (const auto& ic : ri.columns)
        if (const auto* c = def->ColumnByNumber(ic.column_number); c && c->type() == jet::ColumnType::kText) text_index = true;
    if (!text_index) continue;
    const size_t page = static_cast<size_t>(def->page) * (*db)->page_size();
    for (const auto& c : def->columns) {
      if (c.type() != jet::ColumnType::kText) continue;
      size_t at = page + first_block + real_entry * def->real_indexes.size() + column_entry * c.definition_index + (jet4 ? 11 : 9);
      if (at + 2 > page + (*db)->page_size()) return false;
      bytes[at] = static_cast<uint8_t>(sort_order);
      bytes[at + 1] = static_cast<uint8_t>(sort_order >> 8);
      if (version && jet4) bytes[at + 3] = *version;  // the version follows the id and a byte
    }
    return true;
  }
  return false;
}

// The first user table with an index over a text column whose sort order
// SetTextIndexSortOrder changed: its definition page and that index.
struct TextIndexOf {
  uint32_t table_page = 0;
  std::string table;
  uint32_t root = 0;
  size_t real_index = 0;
};
std::optional<TextIndexOf> FirstTextIndex(const std::vector<uint8_t>& bytes) {
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  if (!db.ok()) return std::nullopt;
  for (const auto& e : (*db)->Tables()) {
    if (e.is_system()) continue;
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    for (size_t i = 0; i < def->real_indexes.size(); ++i)
      for (const auto& ic : def->real_indexes[i].columns)
        if (const auto* c = def->ColumnByNumber(ic.column_number); c && c->type() == jet::ColumnType::kText)
          return TextIndexOf{def->page, e.name, def->real_indexes[i].first_page, i};
  }
  return std::nullopt;
}

// Marks the first row of `table` deleted in its page's row offset table (the
// rest of the table stays as it was); false when the table has no row.
bool DeleteFirstRow(std::vector<uint8_t>& bytes, const std::string& table) {
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  if (!db.ok()) return false;
  auto def = (*db)->ReadTableDef(table);
  if (!def.ok()) return false;
  auto cursor = (*db)->OpenRows(*def);
  if (!cursor.ok()) return false;
  auto more = (*cursor)->Next();
  if (!more.ok() || !*more) return false;
  const jet::RowPointer first = (*cursor)->row().pointer;
  const bool jet4 = (*db)->version() == jet::JetVersion::kJet4;
  const size_t slot = static_cast<size_t>(first.page) * (*db)->page_size() + (jet4 ? 14 : 10) + 2u * first.row;
  if (slot + 1 >= bytes.size()) return false;
  bytes[slot + 1] |= 0xC0;
  return true;
}

// An index whose keys the encoder cannot build (its sort order is unknown to
// it) is carried over from the damaged file as stored, its row pointers moved
// to where the kept rows now lie and the entries of dropped rows left out.
TEST(RepairContractTest, IndexInAnUnknownSortOrderIsCarriedOverAsStored) {
  for (const char* fixture : {"V1997/testIndexCodesV1997.mdb", "V2000/test2V2000.mdb", "realworld/10_pivot.mdb"}) {
    SCOPED_TRACE(fixture);
    auto bytes = repairtest::FixtureBytes(fixture);
    ASSERT_TRUE(SetTextIndexSortOrder(bytes, 0x0419));
    const auto index = FirstTextIndex(bytes);
    ASSERT_TRUE(index);
    // A row of the index's table is lost; the rest of the table is kept.
    ASSERT_TRUE(DeleteFirstRow(bytes, index->table));
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, bytes);
    jet::RepairReport report;
    jet::Status s = jet::Repair(m.env, m.path, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_TRUE(report.repaired);
    bool named = false;
    for (const auto& c : report.carried_indexes)
      named |= c.find("\"" + index->table + "\"") != std::string::npos && c.find("0x0419") != std::string::npos;
    EXPECT_TRUE(named) << jet::FormatRepairReport(report);
    EXPECT_TRUE(Sound(m.env, m.path));

    // The carried index holds one entry for each row the table kept, each
    // naming a live row of the table.
    auto db = jet::Database::Open(m.env, m.path);
    ASSERT_TRUE(db.ok());
    auto def = (*db)->ReadTableDef(index->table);
    ASSERT_TRUE(def.ok());
    uint64_t rows = 0;
    auto cursor = (*db)->OpenRows(*def);
    ASSERT_TRUE(cursor.ok());
    std::set<uint32_t> live;
    while (true) {
      auto more = (*cursor)->Next();
      ASSERT_TRUE(more.ok());
      if (!*more) break;
      ++rows;
      live.insert((*cursor)->row().pointer.ToStored());
    }
    jet::compact::Source src((*db)->pager(), jet::PageLayout::For((*db)->version()));
    uint64_t entries = 0;
    ASSERT_TRUE(src.ForEachIndexEntry({def->name, "test", def->page, def->real_indexes[index->real_index].first_page},
                                      [&](std::span<const uint8_t> e) {
                                        const size_t k = e.size() - 4;
                                        const uint32_t p = (uint32_t{e[k]} << 24) | (uint32_t{e[k + 1]} << 16) |
                                                           (uint32_t{e[k + 2]} << 8) | e[k + 3];
                                        EXPECT_TRUE(live.count(p)) << "an entry names no live row";
                                        ++entries;
                                        return jet::Status::OK();
                                      })
                    .ok());
    EXPECT_EQ(entries, rows);
  }
}

// The check cannot compare such an index's keys with the rows; it compares
// its entries with them by row pointer and count, and says so: sound as the
// fixture stands, and an entry naming a row that is gone is found.
TEST(RepairContractTest, CheckComparesAnIndexInAnUnknownSortOrderByRowPointer) {
  for (const char* fixture : {"V1997/testIndexCodesV1997.mdb", "V2000/test2V2000.mdb"}) {
    SCOPED_TRACE(fixture);
    auto sound = repairtest::FixtureBytes(fixture);
    ASSERT_TRUE(SetTextIndexSortOrder(sound, 0x0419));
    const auto index = FirstTextIndex(sound);
    ASSERT_TRUE(index);
    // The damage: the table's first row marked deleted, so its index entry
    // names no live row.
    auto damaged = sound;
    ASSERT_TRUE(DeleteFirstRow(damaged, index->table));
    for (const auto* bytes : {&sound, &damaged}) {
      jet::MemEnv env;
      env.AddFile("/d.mdb", *bytes);
      auto db = jet::Database::Open(env, "/d.mdb");
      ASSERT_TRUE(db.ok());
      auto report = jet::CheckDatabase(**db);
      ASSERT_TRUE(report.ok());
      bool noted = false;
      for (const auto& n : report->notes)
        noted |= n.table == index->table && n.message.find("by row pointer and count") != std::string::npos;
      EXPECT_TRUE(noted);
      bool entries_astray = false;
      for (const auto& d : report->defects)
        entries_astray |= d.kind == jet::DefectKind::kIndex && d.table == index->table &&
                          d.message.find("points at no live row") != std::string::npos;
      if (bytes == &sound) {
        for (const auto& d : report->defects) ADD_FAILURE() << jet::FormatDefect(d);
      } else {
        EXPECT_TRUE(entries_astray) << "the entries of the lost rows went unnoticed";
      }
    }
  }
}

// Text columns that name the General order of Access 2010 (as a file
// written by a later Access may): the stored keys, Jet 4's, disagree with
// the rows in that order, which the check finds key by key; the repair
// builds the index anew in that order, and the repaired file checks sound,
// key by key, with no note of a comparison by row pointer.
TEST(RepairContractTest, IndexInTheGeneralOrderOf2010IsBuiltAnew) {
  for (const char* fixture : {"V2000/test2V2000.mdb", "V2003/testV2003.mdb"}) {
    SCOPED_TRACE(fixture);
    auto bytes = repairtest::FixtureBytes(fixture);
    ASSERT_TRUE(SetTextIndexSortOrder(bytes, 0x0409, 1));
    const auto index = FirstTextIndex(bytes);
    ASSERT_TRUE(index);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, bytes);
    auto findings = [&](bool* keys_differ, bool* by_pointer) {
      auto db = jet::Database::Open(m.env, m.path);
      ASSERT_TRUE(db.ok());
      auto report = jet::CheckDatabase(**db);
      ASSERT_TRUE(report.ok());
      *keys_differ = *by_pointer = false;
      for (const auto& d : report->defects)
        *keys_differ |= d.table == index->table && d.message.find("does not match the row") != std::string::npos;
      for (const auto& n : report->notes)
        *by_pointer |= n.table == index->table && n.message.find("by row pointer") != std::string::npos;
    };
    bool keys_differ = false, by_pointer = false;
    findings(&keys_differ, &by_pointer);
    EXPECT_TRUE(keys_differ) << "Jet 4's keys taken for those of the 2010 order";
    EXPECT_FALSE(by_pointer);

    jet::RepairReport report;
    jet::Status s = jet::Repair(m.env, m.path, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(report.repaired);
    EXPECT_TRUE(report.carried_indexes.empty()) << jet::FormatRepairReport(report);
    EXPECT_TRUE(Sound(m.env, m.path));
    findings(&keys_differ, &by_pointer);
    EXPECT_FALSE(keys_differ);
    EXPECT_FALSE(by_pointer);
  }
}

// Text that the 2010 order gives no sure key for (here a surrogate outside a
// pair, planted in the Cyrillic "\u041C\u0438\u0440" that the fixture stores
// uncompressed) is never keyed by guess. The check compares that index by
// row pointer and count and names the character: sound as planted, and a
// lost row is found. The repair builds the index from the other rows and
// carries over the stored entry of that row, and says so; with the stored
// tree lost as well it is refused naming the character, the file unchanged.
TEST(RepairContractTest, TextWithoutASureKeyInTheGeneralOrderOf2010IsNeverKeyedByGuess) {
  auto planted = repairtest::FixtureBytes("V2003/testUnicodeCompV2003.mdb");
  ASSERT_TRUE(SetTextIndexSortOrder(planted, 0x0409, 1));
  const std::vector<uint8_t> mir = {0x1C, 0x04, 0x38, 0x04, 0x40, 0x04};
  auto at = std::search(planted.begin(), planted.end(), mir.begin(), mir.end());
  ASSERT_NE(at, planted.end());
  at[2] = 0x3D;  // U+0438 becomes U+D83D
  at[3] = 0xD8;
  const auto index = FirstTextIndex(planted);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->table, "Table");
  auto row_lost = planted;
  ASSERT_TRUE(DeleteFirstRow(row_lost, "Table"));
  auto tree_lost = row_lost;
  jet::MemEnv probe;
  probe.AddFile("/s.mdb", planted);
  const uint32_t page_size = (*jet::Database::Open(probe, "/s.mdb"))->page_size();
  std::fill(tree_lost.begin() + static_cast<std::ptrdiff_t>(uint64_t{index->root} * page_size),
            tree_lost.begin() + static_cast<std::ptrdiff_t>(uint64_t{index->root + 1} * page_size), 0);

  enum class Repaired { kNothingToDo, kKeptTheStoredEntry, kRefused };
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    Repaired repaired;
  } cases[] = {
      {"as planted", &planted, Repaired::kNothingToDo},
      {"a row lost", &row_lost, Repaired::kKeptTheStoredEntry},
      {"a row and the index's tree lost", &tree_lost, Repaired::kRefused},
  };
  auto noted_by_pointer = [](jet::Env& env, const std::string& path, bool* sound) {
    auto db = jet::Database::Open(env, path);
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return false;
    auto report = jet::CheckDatabase(**db);
    EXPECT_TRUE(report.ok());
    if (!report.ok()) return false;
    *sound = report->sound();
    bool noted = false;
    for (const auto& n : report->notes)
      noted |= n.table == "Table" && n.index == "Unicode" && n.message.find("U+D83D") != std::string::npos &&
               n.message.find("by row pointer and count") != std::string::npos;
    return noted;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, *c.bytes);
    bool sound = false;
    if (c.repaired != Repaired::kRefused) {
      EXPECT_TRUE(noted_by_pointer(m.env, m.path, &sound));
      EXPECT_EQ(sound, c.repaired == Repaired::kNothingToDo);
    }
    jet::RepairReport report;
    jet::Status s = jet::Repair(m.env, m.path, &report);
    if (c.repaired == Repaired::kRefused) {
      EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
      EXPECT_NE(s.message().find("U+D83D"), std::string::npos) << s.ToString();
      EXPECT_NE(s.message().find("table \"Table\""), std::string::npos) << s.ToString();
      EXPECT_EQ(m.env.FileBytes(m.path), *c.bytes);
      EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.ToString();
    if (c.repaired == Repaired::kNothingToDo) {
      EXPECT_EQ(m.env.FileBytes(m.path), *c.bytes);
      continue;
    }
    EXPECT_TRUE(report.repaired);
    bool said = false;
    for (const auto& line : report.carried_indexes)
      said |= line.find("table \"Table\"") != std::string::npos && line.find("U+D83D") != std::string::npos &&
              line.find("the stored entries of 1 rows") != std::string::npos;
    EXPECT_TRUE(said) << jet::FormatRepairReport(report);
    EXPECT_TRUE(noted_by_pointer(m.env, m.path, &sound));
    EXPECT_TRUE(sound);
  }
}

// Such an index that is itself damaged can neither be built nor carried
// over: the repair is refused naming it and its sort order, and the file
// stays as it was.
TEST(RepairContractTest, DamagedIndexInAnUnknownSortOrderFailsNamingIt) {
  for (const char* fixture : {"V1997/testIndexCodesV1997.mdb", "V2000/test2V2000.mdb"}) {
    SCOPED_TRACE(fixture);
    auto bytes = repairtest::FixtureBytes(fixture);
    ASSERT_TRUE(SetTextIndexSortOrder(bytes, 0x0419));
    const auto index = FirstTextIndex(bytes);
    ASSERT_TRUE(index);
    jet::MemEnv probe;
    probe.AddFile("/s.mdb", bytes);
    const uint32_t page_size = (*jet::Database::Open(probe, "/s.mdb"))->page_size();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(uint64_t{index->root} * page_size),
              bytes.begin() + static_cast<std::ptrdiff_t>(uint64_t{index->root + 1} * page_size), 0);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, bytes);
    jet::Status s = jet::Repair(m.env, m.path, nullptr);
    EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
    EXPECT_NE(s.message().find("0x0419"), std::string::npos) << s.ToString();
    EXPECT_NE(s.message().find(index->table), std::string::npos) << s.ToString();
    EXPECT_EQ(m.env.FileBytes(m.path), bytes);
    EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
  }
}

}  // namespace
