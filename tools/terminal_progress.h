// Progress of the engine's long runs on standard error, while that is a
// terminal; nothing at all otherwise (a log or a pipe gets no control
// characters).
#pragma once

#include <memory>
#include <mutex>

#include "jet/io/progress.h"
#include "tools/progress_line.h"

namespace mdbmaint {

class TerminalProgress final : public jet::Progress {
 public:
  // Null when standard error is not a terminal.
  static std::unique_ptr<TerminalProgress> OnStandardError();
  // Null when `fd` is not a terminal; the descriptor stays the caller's.
  static std::unique_ptr<TerminalProgress> OnTerminal(int fd);

  ~TerminalProgress() override { Clear(); }

  void Pages(const char* step, uint64_t done, uint64_t total) override;

  // Takes the line off the terminal; call before anything else is printed.
  void Clear();

 private:
  explicit TerminalProgress(int fd) : fd_(fd), line_(ProgressLine::Clock::now()) {}
  void Write(const std::string& text);

  const int fd_;
  std::mutex mu_;
  ProgressLine line_;
};

// The Progress to hand the engine: `p` or none.
inline jet::Progress* ProgressOf(const std::unique_ptr<TerminalProgress>& p) { return p.get(); }

// Clears the line of `p`, if there is one.
inline void ClearProgress(const std::unique_ptr<TerminalProgress>& p) {
  if (p) p->Clear();
}

}  // namespace mdbmaint
