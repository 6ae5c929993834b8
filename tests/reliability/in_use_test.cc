// A database another program has open: every operation that writes it
// (compaction, repair, both window commands) refuses it and leaves it
// unchanged, however the other program holds it (see jet/io/in_use.h). Two
// copies of this program working on one database at once never both write
// it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/repair/repair.h"
#include "maintenance/texts.h"
#include "tests/reliability/command_seams.h"
#include "tests/reliability/rel_support.h"
#include "tests/support/forwarding_env.h"

namespace reltest {
namespace {

namespace fs = std::filesystem;
namespace texts = maintenance::texts;

constexpr const char* kFixture = "V1997/delTestV1997.mdb";

// Every name the folder holds, folders included, relative to it and sorted.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// How another program has the database open. Paths are relative to the
// folder; `chosen` is the name the operation is given.
struct InUseCase {
  const char* name;
  const char* database;
  const char* chosen;
  const char* lock_file;  // created beside the database ("" for none)
  const char* held;       // the file another program holds ("" for none)
  HeldLock how;
  bool in_use = true;
};

// Wine's server turns a Windows program's LockFileEx into a classic fcntl
// lock on the same range, shared or exclusive, held by the server process
// (an exclusive one on a file opened for reading only becomes shared). The
// range may lie anywhere, also far past the end of the file.
constexpr HeldLock kWineShared{HeldLock::Kind::kRecord, /*shared=*/true, 0x10000000, 1};
constexpr HeldLock kWineExclusive{HeldLock::Kind::kRecord, /*shared=*/false, 0x100, 2};
constexpr HeldLock kSecondInstance{HeldLock::Kind::kEngine};
constexpr HeldLock kOpenFileRange{HeldLock::Kind::kOpenFile, /*shared=*/false, 64, 8};

const InUseCase kInUseCases[] = {
    {"record lock on the database", "kunden.mdb", "kunden.mdb", "kunden.ldb", "kunden.mdb", {}},
    {"record lock on kunden.ldb", "kunden.mdb", "kunden.mdb", "kunden.ldb", "kunden.ldb", {}},
    {"open-file record lock on a range of the database", "kunden.mdb", "kunden.mdb", "", "kunden.mdb", kOpenFileRange},
    {"lock file spelt KUNDEN.LDB", "kunden.mdb", "kunden.mdb", "KUNDEN.LDB", "KUNDEN.LDB", {}},
    {"lock file spelt Kunden.lDb", "kunden.mdb", "kunden.mdb", "Kunden.lDb", "Kunden.lDb", {}},
    {"database in capitals, lock file in small letters", "KUNDEN.MDB", "KUNDEN.MDB", "kunden.ldb", "kunden.ldb", {}},
    {"umlauts in another case", "Künden.mdb", "Künden.mdb", "KÜNDEN.LDB", "KÜNDEN.LDB", {}},
    {"Wine: shared range far past the end of the database", "kunden.mdb", "kunden.mdb", "", "kunden.mdb", kWineShared},
    {"Wine: exclusive range on KUNDEN.LDB", "kunden.mdb", "kunden.mdb", "KUNDEN.LDB", "KUNDEN.LDB", kWineExclusive},
    {"Wine: shared range on the lock file", "kunden.mdb", "kunden.mdb", "Kunden.ldb", "Kunden.ldb", kWineShared},
    {"a second copy of this program at work", "kunden.mdb", "kunden.mdb", "", "kunden.mdb", kSecondInstance},
    {"opened through a link, lock file beside the link", "daten/kunden.mdb", "link.mdb", "LINK.LDB", "LINK.LDB", {}},
    {"a lock file left behind, held by nobody", "kunden.mdb", "kunden.mdb", "KUNDEN.LDB", "", {}, false},
};

// What one operation did: refused because the database is in use, done, or
// failed otherwise (`detail` says how).
struct Outcome {
  bool refused_in_use = false;
  bool done = false;
  std::string detail;
};

Outcome FromStatus(const jet::Status& s, const std::string& chosen) {
  const bool names_it = s.message().find(fs::path(chosen).filename().string()) != std::string::npos;
  return {s.IsBusy() && names_it, s.ok(), s.ToString()};
}

Outcome FromCommand(const CommandRun& run, const std::vector<QString>& success) {
  const std::string& why = run.commands.LastFailure();
  return {run.messages.texts == std::vector<QString>{texts::GeneralError()} &&
              why.find("open in another program") != std::string::npos,
          run.messages.texts == success, why};
}

// Every operation that writes a database.
const struct {
  const char* name;
  std::function<Outcome(const std::string& chosen, const ScratchDir& dir)> run;
} kWritingOperations[] = {
    {"compact",
     [](const std::string& chosen, const ScratchDir& dir) {
       return FromStatus(jet::CompactDatabase(jet::Env::Default(), chosen, dir.File("kopie.mdb")), chosen);
     }},
    {"repair",
     [](const std::string& chosen, const ScratchDir&) {
       return FromStatus(jet::Repair(jet::Env::Default(), chosen, nullptr), chosen);
     }},
    {"Komprimieren",
     [](const std::string& chosen, const ScratchDir&) {
       CommandRun run(jet::Env::Default(), chosen);
       run.commands.Komprimieren();
       return FromCommand(run, {texts::CompactionDone()});
     }},
    {"Reparieren",
     [](const std::string& chosen, const ScratchDir&) {
       CommandRun run(jet::Env::Default(), chosen);
       run.commands.Reparieren();
       return FromCommand(run, {texts::RepairDone(), texts::CompactQuestion(), texts::CompactionDone()});
     }},
};

// Each way another program can have a database open, against each
// operation that writes one: refused, the database byte for byte as it was,
// nothing left beside it. A lock file nobody holds stops nothing.
TEST(InUseTest, EveryWritingOperationRefusesADatabaseInUse) {
  for (const InUseCase& c : kInUseCases) {
    for (const auto& op : kWritingOperations) {
      SCOPED_TRACE(std::string(op.name) + ", " + c.name);
      ScratchDir dir;
      fs::create_directories(fs::path(dir.File(c.database)).parent_path());
      const std::string db = dir.CopyFixture(kFixture, c.database);
      const std::string chosen = dir.File(c.chosen);
      if (chosen != db) fs::create_symlink(db, chosen);
      if (*c.lock_file) std::ofstream(dir.File(c.lock_file)).put('\0');
      SpoilRowCount(db);
      const std::vector<uint8_t> before = ReadAll(db);
      const std::vector<std::string> files = Tree(dir.path());

      std::unique_ptr<LockHolder> other;
      if (*c.held) {
        other = std::make_unique<LockHolder>(dir.File(c.held), c.how);
        ASSERT_TRUE(other->holding());
      }
      const Outcome outcome = op.run(chosen, dir);
      other.reset();

      if (!c.in_use) {
        EXPECT_TRUE(outcome.done) << outcome.detail;
        continue;
      }
      EXPECT_TRUE(outcome.refused_in_use) << outcome.detail;
      EXPECT_TRUE(ReadAll(db) == before) << "the database was changed";
      EXPECT_EQ(Tree(dir.path()), files);
    }
  }
}

// Another program opens the database after Komprimieren has made its copy
// and before the copy takes the database's place: the replace asks again
// and leaves the database as the other program has it.
TEST(InUseTest, DatabaseOpenedWhileKomprimierenCopiesIsNotReplaced) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kFixture, "kunden.mdb");
  const std::vector<uint8_t> before = ReadAll(db);

  // Steps in at the first operation after the compaction has finished its
  // copy (and let go of the database).
  class OpenedMeanwhile final : public qdltest::ForwardingEnv {
   public:
    explicit OpenedMeanwhile(std::string db) : ForwardingEnv(jet::Env::Default()), db_(std::move(db)) {}
    jet::Status SetModeOfCopy(const std::string& p, uint32_t mode) override {
      copy_done_ = true;
      return base_.SetModeOfCopy(p, mode);
    }
    jet::Result<std::string> ResolveLinks(const std::string& p) override {
      if (copy_done_ && !other) other = std::make_unique<LockHolder>(db_);
      return base_.ResolveLinks(p);
    }
    std::unique_ptr<LockHolder> other;

   private:
    std::string db_;
    bool copy_done_ = false;
  } env(db);

  CommandRun run(env, db);
  run.commands.Komprimieren();
  ASSERT_TRUE(env.other && env.other->holding());
  env.other.reset();

  EXPECT_EQ(run.messages.texts, std::vector<QString>{texts::GeneralError()});
  EXPECT_NE(run.commands.LastFailure().find("open in another program"), std::string::npos) << run.commands.LastFailure();
  EXPECT_TRUE(ReadAll(db) == before) << "the database was replaced";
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
