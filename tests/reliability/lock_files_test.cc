// Which files beside a database are its lock files, and what the hold on a
// database answers: the lock file is "<name>.ldb" in any letter case of the
// whole name, as a Windows program under Wine may spell it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "jet/io/in_use.h"
#include "jet/io/mem_env.h"
#include "jet/util/name_case.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch_files.h"

namespace {

TEST(LockFilesTest, NamesAreComparedWithoutRegardToLetterCase) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"kunden.ldb", "KUNDEN.LDB", true},
      {"kunden.ldb", "Kunden.lDb", true},
      {"künden.ldb", "KÜNDEN.LDB", true},   // Latin-1
      {"ÿ.ldb", "Ÿ.LDB", true},             // ÿ's capital lies outside Latin-1
      {"łódź.ldb", "ŁÓDŹ.LDB", true},       // Latin Extended-A, both pairings
      {"ελλάδα", "ΕΛΛΆΔΑ", true},           // Greek, accented capitals too
      {"ώρα", "ΏΡΑ", true},
      {"ёжик", "ЁЖИК", true},               // Cyrillic, both blocks
      {"straße", "STRASSE", false},         // one letter never becomes two
      {"i", "İ", false},                    // dotted capital I depends on the language
      {"×", "÷", false},                    // signs in the Latin-1 letter range
      {"a\xff.ldb", "A\xff.LDB", true},     // not UTF-8: that byte must match
      {"a\xff.ldb", "a\xfe.ldb", false},
      {"a\xc3", "A\xc3", true},             // a sequence cut short
      {"kunden.ldb", "kunden.ldb.bak", false},
      {"kunden.ldb", "kunden.ld", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(jet::SameNameIgnoringCase(c.a, c.b), c.same);
    EXPECT_EQ(jet::SameNameIgnoringCase(c.b, c.a), c.same);
  }
}

TEST(LockFilesTest, LockFilesAreFoundInAnySpellingBesideTheDatabase) {
  jet::MemEnv env;
  for (const char* name : {"/d/Kunden.mdb", "/d/kunden.ldb", "/d/KUNDEN.LDB", "/d/kunden.ldb.bak", "/d/kunden2.ldb",
                           "/d/kunden.mdb.ldb", "/d/a.b.LDB", "/d/plain.LDB", "/e/kunden.ldb"})
    env.AddFile(name, {0});
  const struct {
    const char* database;
    std::vector<std::string> lock_files;
  } cases[] = {
      {"/d/Kunden.mdb", {"/d/KUNDEN.LDB", "/d/kunden.ldb"}},
      {"/d/a.b.mdb", {"/d/a.b.LDB"}},     // only the last extension goes
      {"/d/plain", {"/d/plain.LDB"}},     // a name without one gains it
      {"/d/other.mdb", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    auto found = jet::LockFilesOf(env, c.database);
    ASSERT_TRUE(found.ok()) << found.status().ToString();
    EXPECT_EQ(*found, c.lock_files);
  }
}

TEST(LockFilesTest, HoldNamesTheHeldLockFileAndReleasesItsLocks) {
  jet::MemEnv env;
  env.AddFile("/d/kunden.mdb", {0});
  env.AddFile("/d/KUNDEN.LDB", {0});
  env.SetLockedByOtherProgram("/d/KUNDEN.LDB", true);
  auto refused = jet::HoldDatabase(env, "/d/kunden.mdb");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().IsBusy());
  EXPECT_EQ(refused.status().message(), "/d/kunden.mdb: the database is open in another program (/d/KUNDEN.LDB is held)");

  env.SetLockedByOtherProgram("/d/KUNDEN.LDB", false);
  {
    auto hold = jet::HoldDatabase(env, "/d/kunden.mdb");
    ASSERT_TRUE(hold.ok()) << hold.status().ToString();
    EXPECT_EQ(hold->real_path(), "/d/kunden.mdb");
    // A second hold, also in this process, is refused while the first lives.
    EXPECT_TRUE(jet::HoldDatabase(env, "/d/kunden.mdb").status().IsBusy());
  }
  EXPECT_TRUE(jet::HoldDatabase(env, "/d/kunden.mdb").ok());
}

// When the folder cannot be listed, nobody can tell whether the database is
// in use: that is an error of the file system, never "not in use".
TEST(LockFilesTest, AFolderThatCannotBeListedIsAnErrorNotAGoAhead) {
  jet::MemEnv mem;
  mem.AddFile("/d/kunden.mdb", {0});
  qdltest::FaultEnv env(mem);
  env.Arm(1, qdltest::Fault::kPermissionDenied, qdltest::Op::kList);
  auto hold = jet::HoldDatabase(env, "/d/kunden.mdb");
  ASSERT_FALSE(hold.ok());
  EXPECT_TRUE(hold.status().IsIOError()) << hold.status().ToString();
  EXPECT_NE(hold.status().message().find("cannot tell whether /d/kunden.mdb is open in another program"),
            std::string::npos)
      << hold.status().ToString();
}

// A pipe where the database or its lock file should be: opening it to lock
// it must not wait for a writer that never comes.
TEST(LockFilesTest, PipesInPlaceOfTheFilesDoNotStallTheHold) {
  qdltest::ScratchDir dir;
  const std::string pipe_db = dir.File("pipe.mdb");
  ASSERT_EQ(::mkfifo(pipe_db.c_str(), 0600), 0);
  auto refused = jet::HoldDatabase(jet::Env::Default(), pipe_db);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), pipe_db + ": not a regular file");

  const std::string db = dir.CopyFixture("V1997/delTestV1997.mdb", "kunden.mdb");
  ASSERT_EQ(::mkfifo(dir.File("KUNDEN.LDB").c_str(), 0600), 0);
  auto hold = jet::HoldDatabase(jet::Env::Default(), db);
  EXPECT_TRUE(hold.ok()) << hold.status().ToString();
}

}  // namespace
