// A private database stays private while it is compacted or repaired: every
// file the engine makes from it (the compacted copy, the repair's copy and
// scratch files, the window's ".$$$" copy) is readable and writable by its
// owner only until it is complete, whatever the umask. Complete, the file
// that replaces the database has the database's permissions, and the
// destination of a compaction those of its source less the umask, as `cp`
// gives them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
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

std::string Octal(uint32_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": stat failed");
  return st.st_mode & 07777;
}

// Sets the umask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

class WatchedEnv;

// After every operation on an open file, the folder is looked at again.
class WatchedFile final : public jet::WritableFile {
 public:
  WatchedFile(WatchedEnv& env, std::unique_ptr<jet::WritableFile> base) : env_(env), base_(std::move(base)) {}
  jet::Status Write(uint64_t offset, std::span<const uint8_t> data) override;
  jet::Status Sync() override;
  jet::Status Close() override;
  const std::string& Path() const override { return base_->Path(); }

 private:
  WatchedEnv& env_;
  std::unique_ptr<jet::WritableFile> base_;
};

// The real file system, with the folder of the database looked at after
// every operation that makes, writes or finishes a file: any file but the
// ones that were there before must have no permission beyond its owner's
// read and write, until the operation gives it its final permissions.
class WatchedEnv final : public qdltest::ForwardingEnv {
 public:
  explicit WatchedEnv(std::string dir) : ForwardingEnv(jet::Env::Default()), dir_(std::move(dir)) {
    for (const auto& e : fs::directory_iterator(dir_)) there_before_.insert(e.path().string());
  }

  void Look(const std::string& after) {
    std::lock_guard<std::mutex> lock(mu_);
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      if (there_before_.count(path) || finished_.count(path)) continue;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // gone meanwhile
      const std::string name = it->path().filename().string();
      seen_.insert(name);
      if ((st.st_mode & 07777 & ~0600u) != 0)
        exposed_.push_back(name + " was " + Octal(st.st_mode & 07777) + " after " + after);
    }
  }

  bool Saw(const std::string& part) const {
    for (const auto& name : seen_)
      if (name.find(part) != std::string::npos) return true;
    return false;
  }
  const std::vector<std::string>& exposed() const { return exposed_; }

  jet::Result<std::unique_ptr<jet::WritableFile>> CreateExclusive(const std::string& p) override {
    return Watched("create " + p, base_.CreateExclusive(p));
  }
  jet::Result<std::unique_ptr<jet::WritableFile>> OpenForWrite(const std::string& p) override {
    return Watched("open for writing " + p, base_.OpenForWrite(p));
  }
  jet::Status Delete(const std::string& p) override { return Then("delete " + p, base_.Delete(p)); }
  jet::Status Rename(const std::string& a, const std::string& b) override {
    return Then("rename " + a, base_.Rename(a, b));
  }
  jet::Status SyncDir(const std::string& d) override { return Then("sync " + d, base_.SyncDir(d)); }
  jet::Status CopyOwnershipAndMode(const jet::FileInfo& i, const std::string& p) override {
    Finished(p);
    return Then("chmod " + p, base_.CopyOwnershipAndMode(i, p));
  }
  jet::Status SetModeOfCopy(const std::string& p, uint32_t m) override {
    Finished(p);
    return Then("chmod " + p, base_.SetModeOfCopy(p, m));
  }

 private:
  template <typename T>
  T Then(const std::string& what, T result) {
    Look(what);
    return result;
  }
  jet::Result<std::unique_ptr<jet::WritableFile>> Watched(const std::string& what,
                                                         jet::Result<std::unique_ptr<jet::WritableFile>> file) {
    Look(what);
    if (!file.ok()) return file;
    return std::unique_ptr<jet::WritableFile>(new WatchedFile(*this, std::move(file).value()));
  }
  void Finished(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    finished_.insert(path);
  }

  std::string dir_;
  std::mutex mu_;  // the check reads on several threads
  std::set<std::string> there_before_, finished_, seen_;
  std::vector<std::string> exposed_;
};

jet::Status WatchedFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  jet::Status s = base_->Write(offset, data);
  env_.Look("write " + Path());
  return s;
}
jet::Status WatchedFile::Sync() {
  jet::Status s = base_->Sync();
  env_.Look("sync " + Path());
  return s;
}
jet::Status WatchedFile::Close() {
  jet::Status s = base_->Close();
  env_.Look("close " + Path());
  return s;
}

jet::RepairOptions SpillEverything() {
  jet::RepairOptions o;
  o.page_memory_bytes = 0;
  o.index_memory_bytes = 0;
  return o;
}

// Each operation that makes files from a database, with the files it must
// be seen to make and how it reports success.
const struct {
  const char* name;
  bool damaged;                      // the database needs a repair
  std::vector<std::string> made;     // parts of the names of the files it makes
  std::function<std::string(jet::Env& env, const std::string& db, const std::string& copy)> run;  // "" on success
} kOperations[] = {
    {"compact", false, {"kopie.mdb"},
     [](jet::Env& env, const std::string& db, const std::string& copy) {
       jet::Status s = jet::CompactDatabase(env, db, copy);
       return s.ok() ? std::string() : s.ToString();
     }},
    {"repair", true, {".repair-"},
     [](jet::Env& env, const std::string& db, const std::string&) {
       jet::Status s = jet::Repair(env, db, nullptr);
       return s.ok() ? std::string() : s.ToString();
     }},
    {"repair with a scratch file", true, {".repair-keys-"},
     [](jet::Env& env, const std::string& db, const std::string&) {
       jet::Status s = jet::Repair(env, db, nullptr, SpillEverything());
       return s.ok() ? std::string() : s.ToString();
     }},
    {"Komprimieren", false, {".$$$"},
     [](jet::Env& env, const std::string& db, const std::string&) {
       CommandRun run(env, db);
       run.commands.Komprimieren();
       return run.messages.texts == std::vector<QString>{texts::CompactionDone()} ? std::string()
                                                                                 : run.commands.LastFailure();
     }},
    {"Reparieren and compaction", true, {".repair-", ".$$$"},
     [](jet::Env& env, const std::string& db, const std::string&) {
       CommandRun run(env, db);
       run.commands.Reparieren();
       return run.messages.texts ==
                      std::vector<QString>{texts::RepairDone(), texts::CompactQuestion(), texts::CompactionDone()}
                  ? std::string()
                  : run.commands.LastFailure();
     }},
};

TEST(PrivateFilesTest, FilesMadeFromADatabaseAreTheOwnersAloneUntilComplete) {
  // No umask: whatever permissions a file is created with are what it has.
  const Umask none(0);
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    ScratchDir dir;
    const std::string db = dir.CopyFixture("V2000/testV2000.mdb", "kunden.mdb");
    if (op.damaged) SpoilRowCount(db);
    ASSERT_EQ(::chmod(db.c_str(), 0664), 0);
    const std::string copy = dir.File("kopie.mdb");

    WatchedEnv env(dir.path());
    const std::string failure = op.run(env, db, copy);
    ASSERT_EQ(failure, "");

    EXPECT_EQ(env.exposed(), std::vector<std::string>{});
    for (const std::string& part : op.made) EXPECT_TRUE(env.Saw(part)) << "no file named *" << part << "* was seen";
    EXPECT_EQ(Octal(ModeOf(db)), "0664") << "the database lost its permissions";
    if (Exists(copy)) {
      EXPECT_EQ(Octal(ModeOf(copy)), "0664") << "the copy does not have its source's permissions";
    }
    ASSERT_TRUE(CheckSound(db).ok());
  }
}

// `mdbmaint compact SOURCE DESTINATION` leaves the destination as `cp`
// would: the source's permission bits less the umask (set-id and sticky
// bits dropped).
TEST(PrivateFilesTest, CompactedCopyHasTheSourcesPermissionsLessTheUmask) {
  const struct {
    uint32_t source, umask, copy;
  } cases[] = {
      {0600, 022, 0600}, {0644, 022, 0644}, {0666, 022, 0644}, {0664, 002, 0664},
      {0644, 077, 0600}, {0640, 0, 0640},   {04755, 022, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("source " + Octal(c.source) + ", umask " + Octal(c.umask));
    ScratchDir dir;
    const std::string source = dir.CopyFixture("V1997/delTestV1997.mdb", "kunden.mdb");
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    const std::string copy = dir.File("kopie.mdb");
    ChildResult run;
    {
      const Umask mask(c.umask);  // the child inherits it
      run = RunProgram({MDBMAINT_PATH, "compact", source, copy});
    }
    ASSERT_TRUE(run.exited && run.exit_code == 0) << run.Describe();
    EXPECT_EQ(Octal(ModeOf(copy)), Octal(c.copy));
    EXPECT_EQ(Octal(ModeOf(source)), Octal(c.source));
  }
}

}  // namespace
}  // namespace reltest
