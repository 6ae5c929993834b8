// Progress of long runs: what the engine's operations report (steps in
// order, pages never past their total, each step through to its end), when
// the line is drawn and cleared, and that it reaches a terminal only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/engine.h"
#include "jet/repair/repair.h"
#include "tests/reliability/rel_support.h"
#include "tools/progress_line.h"
#include "tools/terminal_progress.h"

namespace clitest {
namespace {

// Every report, for the checks below; called from several threads.
class RecordedProgress final : public jet::Progress {
 public:
  // One entry per unbroken run of reports with the same step name; a name that comes back after
  // another step starts a second entry, so ExpectSteps sees it twice.
  struct Step {
    std::string name;
    uint64_t total = 0;
    uint64_t most = 0;  // the highest `done` reported
    bool past_total = false;
    bool total_changed = false;
  };
  // Locked because the check reports from several threads. The step's total is taken from its
  // first report, and later reports only raise the flags. For example, ("checking", 0, 200) then
  // ("checking", 200, 200) give one Step with total 200, most 200, and neither flag set.
  void Pages(const char* step, uint64_t done, uint64_t total) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (steps_.empty() || steps_.back().name != step) steps_.push_back({step, total});
    Step& s = steps_.back();
    s.most = std::max(s.most, done);
    s.past_total |= done > total;
    s.total_changed |= total != s.total;
  }
  // Read only after the operation has returned, when no thread reports any more.
  std::vector<Step> steps() const { return steps_; }

 private:
  std::mutex mu_;
  std::vector<Step> steps_;
};

// Each step must have a nonzero total and end exactly on it, without passing it or changing it;
// the names must match in order, so a repeated, missing or extra step fails.
void ExpectSteps(const RecordedProgress& p, const std::vector<std::string>& names) {
  std::vector<std::string> seen;
  for (const auto& s : p.steps()) {
    seen.push_back(s.name);
    SCOPED_TRACE(s.name);
    EXPECT_GT(s.total, 0u);
    EXPECT_EQ(s.most, s.total) << "the step did not come to its end";
    EXPECT_FALSE(s.past_total);
    EXPECT_FALSE(s.total_changed);
  }
  EXPECT_EQ(seen, names);
}

TEST(Progress, EveryOperationReportsItsStepsToTheirEnd) {
  reltest::ScratchDir dir;
  // Sound and damaged, Jet 3 and Jet 4; the check reads on threads too.
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    // Both fixtures are copied to the same name; the copy is removed at the end of each pass, so
    // the next pass starts from a fresh copy.
    const std::string db = dir.CopyFixture(fixture, "kunden.mdb");
    {
      RecordedProgress p;
      auto opened = jet::Database::Open(jet::Env::Default(), db);
      ASSERT_TRUE(opened.ok());
      jet::CheckOptions options;
      options.progress = &p;
      options.threads = 3;
      // Together with three threads, this asks for the threaded reading on these small fixtures as
      // well.
      options.parallel_min_pages = 0;
      ASSERT_TRUE(jet::CheckDatabase(**opened, options).ok());
      ExpectSteps(p, {"checking"});
    }
    {
      RecordedProgress p;
      ASSERT_TRUE(jet::CompactDatabase(jet::Env::Default(), db, dir.File("copy.mdb"), &p).ok());
      ExpectSteps(p, {"copying", "verifying"});
      // Removed so that the next fixture's compaction starts without an earlier copy.
      std::remove(dir.File("copy.mdb").c_str());
    }
    {
      RecordedProgress p;
      bool replaced = false;
      ASSERT_TRUE(jet::CompactDatabaseInPlace(jet::Env::Default(), db, &replaced, &p).ok());
      EXPECT_TRUE(replaced);
      ExpectSteps(p, {"copying", "verifying"});
    }
    {
      // Damages the file so that Repair has to salvage, which is what brings in its middle step.
      reltest::SpoilRowCount(db);
      RecordedProgress p;
      jet::RepairOptions options;
      options.progress = &p;
      jet::RepairReport report;
      ASSERT_TRUE(jet::Repair(jet::Env::Default(), db, &report, options).ok());
      ASSERT_TRUE(report.repaired);
      ExpectSteps(p, {"checking", "salvaging", "verifying"});
    }
    std::remove(db.c_str());
  }
}

TEST(Progress, LineIsDrawnAfterAWhileAtMostSoOftenAndCleared) {
  using Clock = mdbmaint::ProgressLine::Clock;
  using std::chrono::milliseconds;
  const Clock::time_point start{};
  mdbmaint::ProgressLine line(start);
  // The carriage return goes back to the start of the line, and ESC [K erases what is left of it,
  // so a shorter line leaves no trailing characters.
  const std::string drawn = "\rchecking: 50 of 200 pages (25 %)\x1b[K";
  struct Report {
    int at_ms;
    const char* step;
    uint64_t done;
    std::string shows;  // "" for nothing
  } reports[] = {
      {0, "checking", 0, ""},  // a short run shows nothing
      {299, "checking", 40, ""},
      {300, "checking", 50, drawn},
      {350, "checking", 60, ""},  // not again so soon
      {399, "checking", 70, ""},
      {400, "checking", 80, "\rchecking: 80 of 200 pages (40 %)\x1b[K"},
      {420, "verifying", 1, "\rverifying: 1 of 200 pages (0 %)\x1b[K"},  // a new step at once
      {430, "verifying", 200, ""},
  };
  // Nothing shows before 300 ms; after that, at most one draw every 100 ms, except when the step
  // changes. The percentage rounds down: 1 of 200 shows 0 %. At 430 ms, 200 of 200 shows nothing
  // because it comes only 10 ms after the last draw.
  for (const Report& r : reports) {
    SCOPED_TRACE(r.at_ms);
    EXPECT_EQ(line.Update(r.step, r.done, 200, start + milliseconds(r.at_ms)), r.shows);
  }
  EXPECT_EQ(line.Clear(), "\r\x1b[K");
  // Only the first Clear after a draw erases the line.
  EXPECT_EQ(line.Clear(), "") << "cleared twice";

  mdbmaint::ProgressLine quick(start);
  EXPECT_EQ(quick.Update("checking", 10, 10, start + milliseconds(100)), "");
  EXPECT_EQ(quick.Clear(), "") << "a line never drawn needs no clearing";
}

// Collects whatever arrives until 100 ms pass with nothing new, or until read returns 0 or an
// error (as a pseudo-terminal's master does once its other side is closed); the result may be
// empty.
std::string ReadAvailable(int fd) {
  std::string out;
  char buf[1024];
  struct pollfd p = {fd, POLLIN, 0};
  while (::poll(&p, 1, 100) > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(Progress, ReachesATerminalOnly) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A pipe is not a terminal, so no progress object is made for it.
  EXPECT_EQ(mdbmaint::TerminalProgress::OnTerminal(pipe_fds[1]), nullptr);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    auto progress = mdbmaint::TerminalProgress::OnTerminal(terminal);
    ASSERT_NE(progress, nullptr);
    progress->Pages("copying", 1, 10);
    // The first report comes before the first-draw delay, so nothing is written yet.
    EXPECT_EQ(ReadAvailable(master), "") << "drawn at once";
    std::this_thread::sleep_for(mdbmaint::ProgressLine::kFirstAfter + std::chrono::milliseconds(50));
    // Several threads report at once; one draws.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { progress->Pages("copying", 5, 10); });
    for (auto& t : threads) t.join();
    // All four threads report the same 5 of 10 after the delay, yet the line appears only once.
    EXPECT_EQ(ReadAvailable(master), "\rcopying: 5 of 10 pages (50 %)\x1b[K");
  }
  // Destroying the progress object at the end of the scope writes the clearing sequence.
  EXPECT_EQ(ReadAvailable(master), "\r\x1b[K") << "not cleared when it went away";
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace clitest
