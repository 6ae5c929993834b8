// A database the user may not write, and a folder the user may not write:
// Komprimieren and repair fail cleanly and change nothing. Permission bits
// do not bind root, so when the tests run as root the commands run in a
// child process switched to the unprivileged account "nobody".
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What the child saw.
enum Outcome { kGeneralError = 10, kSuccess = 11, kOther = 12, kRepairRefused = 13, kRepairDone = 14,
               kNoPrivilegeDrop = 15 };

// Runs `body` as an ordinary user: this user when it is one, else "nobody".
int AsOrdinaryUser(const std::function<int()>& body) {
  return RunInChild([&] {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)
        return static_cast<int>(kNoPrivilegeDrop);
    }
    return body();
  });
}

// The user's own file or folder (given to "nobody" when running as root).
void OwnedByUser(const std::string& path) {
  if (::geteuid() == 0 && ::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
    FAIL() << "chown " << path;
}

int Komprimieren(const std::string& db) {
  CommandRun run(jet::Env::Default(), db);
  run.commands.Komprimieren();
  if (run.messages.texts == std::vector<QString>{texts::GeneralError()}) return kGeneralError;
  if (run.messages.texts == std::vector<QString>{texts::CompactionDone()}) return kSuccess;
  return kOther;
}

int Repair(const std::string& db) {
  jet::Status s = jet::Repair(jet::Env::Default(), db, nullptr);
  return s.ok() ? kRepairDone : kRepairRefused;
}

struct PermissionCase {
  const char* what;
  fs::perms db_mode;
  fs::perms folder_mode;
  bool folder_is_users;
};

TEST(PermissionsTest, ReadOnlyDatabaseOrFolderIsRefusedAndUnchanged) {
  if (::geteuid() == 0) std::cout << "running as root: the commands run as the account nobody (65534)\n";
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const fs::perms ro = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms folder_rw = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  const fs::perms folder_ro = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const PermissionCase cases[] = {
      {"read-only database in a writable folder", ro, folder_rw, true},
      {"writable database in a read-only folder", rw, folder_ro, true},
      {"writable database in someone else's folder", rw, folder_rw, false},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.folder_is_users && ::geteuid() != 0) continue;  // every folder this user can make is its own
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::create_directories(dir.File("daten"));
    const std::string db = dir.CopyFixture(kFixture, "daten/kunden.mdb");
    SpoilRowCount(db);  // so that the repair has something to do
    if (c.folder_is_users) OwnedByUser(dir.File("daten"));
    OwnedByUser(db);
    fs::permissions(db, c.db_mode);
    fs::permissions(dir.File("daten"), c.folder_mode);
    const std::vector<uint8_t> before = ReadAll(db);

    int compact = AsOrdinaryUser([&] { return Komprimieren(db); });
    ASSERT_NE(compact, kNoPrivilegeDrop) << "could not switch to an unprivileged account";
    EXPECT_EQ(compact, kGeneralError);
    EXPECT_EQ(ReadAll(db), before);

    int repair = AsOrdinaryUser([&] { return Repair(db); });
    ASSERT_NE(repair, kNoPrivilegeDrop);
    EXPECT_EQ(repair, kRepairRefused);
    EXPECT_EQ(ReadAll(db), before);
    EXPECT_EQ(fs::status(db).permissions(), c.db_mode);
    // The copy made before the replace step failed may stay (the command
    // keeps it); nothing else.
    for (const auto& name : FolderEntries(dir.File("daten")))
      EXPECT_TRUE(name == "kunden.mdb" || name == "kunden.$$$") << name;
  }
}

}  // namespace
}  // namespace reltest
