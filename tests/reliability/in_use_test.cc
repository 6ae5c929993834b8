// A database another program has open: compaction and repair refuse it with
// Busy and leave it unchanged, whether the lock is on the database or on its
// .ldb file. Two copies of this program working on one database at once
// never both write it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/repair.h"
#include "maintenance/texts.h"
#include "tests/reliability/command_seams.h"
#include "tests/reliability/rel_support.h"

namespace reltest {
namespace {

namespace fs = std::filesystem;
namespace texts = maintenance::texts;

constexpr const char* kFixture = "V1997/delTestV1997.mdb";

TEST(InUseTest, LockedDatabaseOrLdbIsRefusedWithBusy) {
  for (const bool lock_ldb : {false, true}) {
    SCOPED_TRACE(lock_ldb ? "lock on kunden.ldb" : "lock on kunden.mdb");
    ScratchDir dir;
    const std::string db = dir.CopyFixture(kFixture, "kunden.mdb");
    const std::string ldb = dir.File("kunden.ldb");
    std::ofstream(ldb).put('\0');
    SpoilRowCount(db);
    const std::vector<uint8_t> before = ReadAll(db);

    LockHolder other(lock_ldb ? ldb : db);
    ASSERT_TRUE(other.holding());

    jet::Status compact = jet::CompactDatabase(jet::Env::Default(), db, dir.File("kunden.$$$"));
    EXPECT_TRUE(compact.IsBusy()) << compact.ToString();
    EXPECT_NE(compact.message().find("kunden.mdb"), std::string::npos) << compact.ToString();

    jet::Status repair = jet::Repair(jet::Env::Default(), db, nullptr);
    EXPECT_TRUE(repair.IsBusy()) << repair.ToString();

    CommandRun run(jet::Env::Default(), db);
    run.commands.Komprimieren();
    EXPECT_EQ(run.messages.texts, std::vector<QString>{texts::GeneralError()});

    EXPECT_EQ(ReadAll(db), before);
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"kunden.ldb", "kunden.mdb"}));
  }
}

// Another copy of this program in the middle of its work holds the lock the
// engine takes; a second compaction or repair must not start.
TEST(InUseTest, SecondInstanceIsRefusedWhileTheFirstWorks) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kFixture, "kunden.mdb");
  SpoilRowCount(db);
  const std::vector<uint8_t> before = ReadAll(db);

  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::fflush(nullptr);
  pid_t first = ::fork();
  if (first == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    auto lock = jet::Env::Default().Lock(db, /*create=*/false);
    char ok = lock.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  jet::Status compact = jet::CompactDatabase(jet::Env::Default(), db, dir.File("kunden.$$$"));
  jet::Status repair = jet::Repair(jet::Env::Default(), db, nullptr);
  ::close(release[1]);
  ::waitpid(first, nullptr, 0);

  EXPECT_TRUE(compact.IsBusy()) << compact.ToString();
  EXPECT_TRUE(repair.IsBusy()) << repair.ToString();
  EXPECT_EQ(ReadAll(db), before);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
}

// The engine reads the database it has locked through descriptors of its
// own, which it closes again; its record lock must survive that, or another
// program could start writing the database halfway through a compaction or
// repair.
TEST(InUseTest, EngineLockOutlivesTheEnginesOwnReads) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kFixture, "kunden.mdb");
  auto lock = jet::Env::Default().Lock(db, /*create=*/false);
  ASSERT_TRUE(lock.ok()) << lock.status().ToString();
  {
    auto reader = jet::Env::Default().OpenForRead(db);
    ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  }  // closed again, as every engine read does

  std::fflush(nullptr);
  pid_t other = ::fork();
  if (other == 0) {
    // Another program that honours record locks asks to write.
    int fd = ::open(db.c_str(), O_RDWR);
    struct flock want{};
    want.l_type = F_WRLCK;
    want.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &want) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another program got a write lock on a database the engine holds";
}

// Two runs on one database started at the same moment, several times: the
// whole Komprimieren command twice, and mdbmaint repair twice on a damaged
// file. Whichever way they meet (one refused, or one after the other), the
// database ends complete and sound, and no file of theirs is left beside it
// but a kept compacted copy.
TEST(InUseTest, TwoConcurrentRunsNeverBothWriteTheDatabase) {
  struct Pair {
    const char* what;
    bool damaged;
    std::function<int(const std::string& db)> run;  // the child's exit code, 0 for success
  };
  const Pair pairs[] = {
      {"Komprimieren twice", false,
       [](const std::string& db) {
         CommandRun run(jet::Env::Default(), db);
         run.commands.Komprimieren();
         if (!run.commands.LastFailure().empty()) std::cerr << "Komprimieren: " << run.commands.LastFailure() << "\n";
         return run.messages.texts == std::vector<QString>{texts::CompactionDone()} ? 0 : 1;
       }},
      {"mdbmaint repair twice", true,
       [](const std::string& db) { return RunProgram({MDBMAINT_PATH, "repair", db}).exit_code; }},
  };
  for (const Pair& pair : pairs) {
    ScratchDir dir;
    const std::string db = dir.CopyFixture("V2000/test2V2000.mdb", "kunden.mdb");
    std::string content;
    ASSERT_TRUE(ContentOf(db, &content).ok());
    if (pair.damaged) SpoilRowCount(db);
    const std::vector<uint8_t> original = ReadAll(db);
    int both_succeeded = 0, one_failed = 0;
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(pair.what) + ", round " + std::to_string(round));
      WriteAll(db, original);
      fs::remove(dir.File("kunden.$$$"));
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      std::fflush(nullptr);
      pid_t pids[2];
      for (pid_t& pid : pids) {
        pid = ::fork();
        if (pid == 0) {
          ::close(go[1]);
          char c;
          (void)!::read(go[0], &c, 1);  // both start when the pipe closes
          ::_exit(pair.run(db));
        }
      }
      ::close(go[0]);
      ::close(go[1]);
      int successes = 0;
      for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) ++successes;
      }
      ASSERT_GE(successes, 1) << "neither run did its work";
      (successes == 2 ? both_succeeded : one_failed)++;
      ASSERT_TRUE(CheckSound(db).ok());
      std::string now;
      ASSERT_TRUE(ContentOf(db, &now).ok());
      ASSERT_EQ(now, content);
      for (const auto& name : FolderEntries(dir.path()))
        EXPECT_TRUE(name == "kunden.mdb" || name == "kunden.$$$") << name;
    }
    std::cout << pair.what << " at once: " << one_failed << " rounds with one run refused, " << both_succeeded
              << " with both succeeding one after the other\n";
  }
}

}  // namespace
}  // namespace reltest
