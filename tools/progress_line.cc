/*
 * Builds the text of the progress line: nothing until 300 ms after the start, then a redraw at
 * most every 100 ms, or at once when the step changes. Clear erases a line that was drawn.
 */
#include "tools/progress_line.h"

namespace mdbmaint {
namespace {

// Back to the start of the line, and everything after the cursor erased.
constexpr const char* kStartOfLine = "\r";
constexpr const char* kEraseToEnd = "\x1b[K";

}  // namespace

std::string ProgressLine::Update(const std::string& step, uint64_t done, uint64_t total, Clock::time_point now) {
  if (now - start_ < kFirstAfter) return "";
  if (shown_ && step == step_ && now - drawn_at_ < kEvery) return "";
  shown_ = true;
  step_ = step;
  drawn_at_ = now;
  // Integer division rounds down, so 999 of 1000 shows 99 %; a total of 0 shows 100 % instead of
  // dividing by zero.
  const uint64_t percent = total == 0 ? 100 : done * 100 / total;
  return std::string(kStartOfLine) + step + ": " + std::to_string(done) + " of " + std::to_string(total) +
         " pages (" + std::to_string(percent) + " %)" + kEraseToEnd;
}

std::string ProgressLine::Clear() {
  if (!shown_) return "";
  shown_ = false;
  return std::string(kStartOfLine) + kEraseToEnd;
}

}  // namespace mdbmaint
