// The progress line of a long run: what it says and when it is redrawn.
// It knows no terminal and no clock of its own, so its timing can be tested;
// tools/terminal_progress.h puts it on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mdbmaint {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // A run shorter than this shows nothing at all.
  static constexpr Clock::duration kFirstAfter = std::chrono::milliseconds(300);
  // The line is redrawn at most this often (a new step at once).
  static constexpr Clock::duration kEvery = std::chrono::milliseconds(100);

  explicit ProgressLine(Clock::time_point start) : start_(start) {}

  // What to write to the terminal for `done` of `total` pages of `step`
  // reported at `now`; empty when the line is not to be redrawn yet.
  std::string Update(const std::string& step, uint64_t done, uint64_t total, Clock::time_point now);

  // What takes the line off the terminal; empty when none was drawn.
  std::string Clear();

 private:
  Clock::time_point start_;
  Clock::time_point drawn_at_{};
  std::string step_;
  bool shown_ = false;
};

}  // namespace mdbmaint
