// The call's contract: a database in use is refused; any failing file
// operation leaves the file as it was (or, past the rename, repaired) and no
// copy behind, also across a crash; links and permission bits survive the
// replace; an index in a sort order the key encoder does not know fails the
// repair with a clear error and leaves the file alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/repair.h"
#include "jet/replace_file.h"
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
// that has an index over one; returns false when the fixture has none.
bool SetTextIndexSortOrder(std::vector<uint8_t>& bytes, uint16_t sort_order) {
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
    }
    return true;
  }
  return false;
}

TEST(RepairContractTest, IndexInAnUnknownSortOrderFailsNamingIt) {
  for (const char* fixture : {"V1997/testIndexCodesV1997.mdb", "V2000/test2V2000.mdb"}) {
    SCOPED_TRACE(fixture);
    auto bytes = DamagedCopy(fixture);
    ASSERT_TRUE(SetTextIndexSortOrder(bytes, 0x0419));
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, bytes);
    jet::Status s = jet::Repair(m.env, m.path, nullptr);
    EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
    EXPECT_NE(s.message().find("0x0419"), std::string::npos) << s.ToString();
    EXPECT_EQ(m.env.FileBytes(m.path), bytes);
    EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
  }
}

}  // namespace
