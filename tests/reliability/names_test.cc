// Database names as users have them: spaces, umlauts, "$", a leading "-",
// several dots, no extension, deep folders, a folder with a dot, a name too
// long for its temporary name, and a symbolic link. Komprimieren compacts
// each in place through the temporary name beside it, or fails cleanly with
// the database unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jet/repair/repair.h"
#include "maintenance/texts.h"
#include "tests/reliability/command_seams.h"
#include "tests/reliability/rel_support.h"

namespace reltest {
namespace {

namespace fs = std::filesystem;
namespace texts = maintenance::texts;

constexpr const char* kFixture = "V1997/delTestV1997.mdb";

struct NameCase {
  const char* what;
  std::string folder;  // below the scratch folder ("" for none)
  std::string name;
  bool compacts;       // false: a clean failure, nothing changed
};

std::vector<NameCase> NameCases() {
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += (i ? "/" : "") + std::string(100, static_cast<char>('a' + i % 26));
  return {
      {"spaces", "", "Kunden Daten 2007.mdb", true},
      {"umlauts", "Bücher", "Größe Übersicht.mdb", true},
      {"dollar signs", "", "$kasse$.mdb", true},
      {"leading dash", "", "-kunden.mdb", true},
      {"several dots", "", "archiv.2007.01.mdb", true},
      {"no extension", "", "kunden", true},
      {"dot in the folder only", "daten.v2", "kunden", true},
      {"path of over 3000 bytes", deep, "kunden.mdb", true},
      // The temporary name ("<name>.$$$") is longer than a file name may be.
      {"longest file name, no extension", "", std::string(255, 'k'), false},
  };
}

TEST(NamesTest, KomprimierenInPlaceWhateverTheName) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string folder = c.folder.empty() ? dir.path() : dir.File(c.folder);
    fs::create_directories(folder);
    const std::string db = folder + "/" + c.name;
    fs::copy_file(Fixture(kFixture), db);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<uint8_t> before = ReadAll(db);
    std::string content;
    ASSERT_TRUE(ContentOf(db, &content).ok());

    CommandRun run(jet::Env::Default(), db);
    run.commands.Komprimieren();
    if (c.compacts) {
      ASSERT_EQ(run.messages.texts, std::vector<QString>{texts::CompactionDone()}) << run.commands.LastFailure();
      EXPECT_NE(ReadAll(db), before) << "nothing was compacted";
      EXPECT_TRUE(CheckSound(db).ok());
      std::string now;
      ASSERT_TRUE(ContentOf(db, &now).ok());
      EXPECT_EQ(now, content);
    } else {
      ASSERT_EQ(run.messages.texts, std::vector<QString>{texts::GeneralError()});
      EXPECT_EQ(ReadAll(db), before);
    }
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{c.name}) << "the temporary file was left";
  }
}

TEST(NamesTest, MdbmaintTakesEveryNameAsAFile) {
  for (const NameCase& c : NameCases()) {
    if (!c.compacts || c.folder.size() > 1000) continue;
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string folder = c.folder.empty() ? dir.path() : dir.File(c.folder);
    fs::create_directories(folder);
    // Relative names, so that a leading "-" reaches mdbmaint as it is.
    fs::copy_file(Fixture(kFixture), folder + "/" + c.name);
    const std::string cwd = fs::current_path();
    fs::current_path(folder);
    ChildResult check = RunProgram({MDBMAINT_PATH, "check", c.name});
    ChildResult compact = RunProgram({MDBMAINT_PATH, "compact", c.name, c.name + ".neu"});
    fs::current_path(cwd);
    EXPECT_EQ(check.exit_code, 0) << check.Describe();
    EXPECT_EQ(compact.exit_code, 0) << compact.Describe();
    EXPECT_TRUE(CheckSound(folder + "/" + c.name + ".neu").ok());
  }
}

// The link's target is compacted and replaced; the link stays a link.
TEST(NamesTest, SymbolicLinkStaysALinkAndItsTargetIsCompacted) {
  ScratchDir dir;
  fs::create_directories(dir.File("echt"));
  const std::string target = dir.CopyFixture(kFixture, "echt/kunden.mdb");
  const std::string link = dir.File("verknuepfung.mdb");
  fs::create_symlink("echt/kunden.mdb", link);
  const std::vector<uint8_t> before = ReadAll(target);
  std::string content;
  ASSERT_TRUE(ContentOf(target, &content).ok());

  CommandRun run(jet::Env::Default(), link);
  run.commands.Komprimieren();
  ASSERT_EQ(run.messages.texts, std::vector<QString>{texts::CompactionDone()}) << run.commands.LastFailure();

  ASSERT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_EQ(fs::read_symlink(link), "echt/kunden.mdb");
  EXPECT_NE(ReadAll(target), before) << "the real database was not compacted";
  EXPECT_TRUE(CheckSound(target).ok());
  std::string now;
  ASSERT_TRUE(ContentOf(target, &now).ok());
  EXPECT_EQ(now, content);
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"echt", "verknuepfung.mdb"}));
  EXPECT_EQ(FolderEntries(dir.File("echt")), std::vector<std::string>{"kunden.mdb"});
}

TEST(NamesTest, RepairThroughASymbolicLinkRepairsItsTarget) {
  ScratchDir dir;
  fs::create_directories(dir.File("echt"));
  const std::string target = dir.CopyFixture(kFixture, "echt/kunden.mdb");
  const std::string link = dir.File("verknuepfung.mdb");
  fs::create_symlink(target, link);
  SpoilRowCount(target);
  jet::Status s = jet::Repair(jet::Env::Default(), link, nullptr);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_TRUE(CheckSound(target).ok());
  EXPECT_EQ(FolderEntries(dir.File("echt")), std::vector<std::string>{"kunden.mdb"});
}

}  // namespace
}  // namespace reltest
