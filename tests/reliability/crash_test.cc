// Processes killed with SIGKILL at random moments while they compact or
// repair: afterwards the database passes the check and holds either the old
// or the new content, and no other file has taken its name. The moments come
// from fixed seeds; QDL_CRASH_RUNS sets the number of kills per case
// (scripts/stress.sh runs many).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/command_seams.h"
#include "tests/reliability/rel_support.h"

namespace reltest {
namespace {

constexpr const char* kCrashFixture = "V2000/test2V2000.mdb";

int Runs() {
  const char* v = std::getenv("QDL_CRASH_RUNS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 20;
}

uint32_t Seed() {
  const char* v = std::getenv("QDL_CRASH_SEED");
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 20261213u;
}

// Starts `body` in a child process and returns its id.
pid_t Start(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Quiet: the test judges the files, not the messages.
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Kills the child after `delay` unless it ended first; -1 when the kill
// struck a running process, else the exit code it ended with.
int KillAfter(pid_t pid, std::chrono::microseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// How long one uninterrupted run of `body` takes here, now: the shortest
// of three, so that a slow first start does not push the kills past the end.
std::chrono::microseconds TimeOf(const std::function<void()>& prepare, const std::function<void()>& body) {
  auto best = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = Start(body);
    int status = 0;
    ::waitpid(pid, &status, 0);
    best = std::min(best, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
  }
  return best;
}

struct Tally {
  int killed = 0;
  int finished = 0;
  int old_content = 0;
  int new_content = 0;
  int stray_files = 0;
  std::string Describe() const {
    return std::to_string(killed) + " killed mid-run, " + std::to_string(finished) + " finished first; database old " +
           std::to_string(old_content) + ", new " + std::to_string(new_content) + "; runs leaving a stray file " +
           std::to_string(stray_files);
  }
};

// Runs the kill loop: `prepare` resets the folder, `body` is the child's work,
// `judge` checks the folder after each run.
Tally KillRepeatedly(const std::function<void()>& prepare, const std::function<void()>& body,
                     const std::function<void(bool killed, Tally&)>& judge) {
  const auto full = TimeOf(prepare, body);
  std::mt19937 random(Seed());
  std::uniform_int_distribution<int64_t> moment(0, full.count());
  Tally tally;
  for (int run = 0; run < Runs(); ++run) {
    prepare();
    const auto delay = std::chrono::microseconds(moment(random));
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay.count()) + " us");
    const int ended = KillAfter(Start(body), delay);
    const bool killed = ended == -1;
    (killed ? tally.killed : tally.finished)++;
    // A run that was not stopped must have done its work.
    if (!killed && ended != 0) {
      ADD_FAILURE() << "a run that was not killed failed, exit code " << ended;
      break;
    }
    judge(killed, tally);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return tally;
}

TEST(CrashTest, MdbmaintCompactKilledLeavesTheSourceIntact) {
  ScratchDir dir;
  const std::string source = dir.CopyFixture(kCrashFixture, "kunden.mdb");
  const std::string dest = dir.File("kunden.$$$");
  const std::vector<uint8_t> before = ReadAll(source);
  std::string content;
  ASSERT_TRUE(ContentOf(source, &content).ok());

  Tally tally = KillRepeatedly([&] { std::filesystem::remove(dest); },
                               [&] { Exec({MDBMAINT_PATH, "compact", source, dest}); },
                               [&](bool killed, Tally& t) {
                                 ASSERT_EQ(ReadAll(source), before);
                                 t.old_content++;
                                 if (!killed) {
                                   ASSERT_TRUE(CheckSound(dest).ok());
                                 } else if (Exists(dest)) {
                                   t.stray_files++;  // the unfinished copy, never under the database's name
                                 }
                               });
  ASSERT_TRUE(CheckSound(source).ok());
  std::cout << "mdbmaint compact: " << tally.Describe() << "\n";
}

TEST(CrashTest, KomprimierenKilledLeavesTheOldOrTheNewDatabase) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kCrashFixture, "kunden.mdb");
  const std::string temporary = dir.File("kunden.$$$");
  const std::vector<uint8_t> before = ReadAll(db);
  std::string content;
  ASSERT_TRUE(ContentOf(db, &content).ok());

  Tally tally = KillRepeatedly(
      [&] {
        WriteAll(db, before);
        std::filesystem::remove(temporary);
      },
      [&] {
        CommandRun run(jet::Env::Default(), db);
        run.commands.Komprimieren();
        ::_exit(run.messages.texts.size() == 1 && run.commands.LastFailure().empty() ? 0 : 1);
      },
      [&](bool, Tally& t) {
        ASSERT_TRUE(CheckSound(db).ok());
        std::string now;
        ASSERT_TRUE(ContentOf(db, &now).ok());
        ASSERT_EQ(now, content);
        (ReadAll(db) == before ? t.old_content : t.new_content)++;
        if (Exists(temporary)) t.stray_files++;
        for (const auto& name : FolderEntries(dir.path()))
          ASSERT_TRUE(name == "kunden.mdb" || name == "kunden.$$$") << name;
      });
  std::cout << "Komprimieren: " << tally.Describe() << "\n";
}

TEST(CrashTest, MdbmaintRepairKilledLeavesTheOldOrTheRepairedDatabase) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kCrashFixture, "kunden.mdb");
  std::string content;
  ASSERT_TRUE(ContentOf(db, &content).ok());
  SpoilRowCount(db);
  const std::vector<uint8_t> damaged = ReadAll(db);
  ChildResult probe = RunProgram({MDBMAINT_PATH, "repair", db});
  ASSERT_EQ(probe.exit_code, 0) << probe.Describe();
  ASSERT_TRUE(CheckSound(db).ok());

  Tally tally = KillRepeatedly(
      [&] {
        for (const auto& name : FolderEntries(dir.path()))
          if (name != "kunden.mdb") std::filesystem::remove(dir.File(name));
        WriteAll(db, damaged);
      },
      [&] { Exec({MDBMAINT_PATH, "repair", db}); },
      [&](bool, Tally& t) {
        if (ReadAll(db) == damaged) {
          t.old_content++;
        } else {
          ASSERT_TRUE(CheckSound(db).ok());
          std::string now;
          ASSERT_TRUE(ContentOf(db, &now).ok());
          ASSERT_EQ(now, content);
          t.new_content++;
        }
        if (FolderEntries(dir.path()).size() > 1) t.stray_files++;
      });
  std::cout << "mdbmaint repair: " << tally.Describe() << "\n";
}

}  // namespace
}  // namespace reltest
