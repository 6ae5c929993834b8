#include "tools/terminal_progress.h"

#include <unistd.h>

namespace mdbmaint {

std::unique_ptr<TerminalProgress> TerminalProgress::OnStandardError() { return OnTerminal(STDERR_FILENO); }

std::unique_ptr<TerminalProgress> TerminalProgress::OnTerminal(int fd) {
  if (!::isatty(fd)) return nullptr;
  return std::unique_ptr<TerminalProgress>(new TerminalProgress(fd));
}

void TerminalProgress::Pages(const char* step, uint64_t done, uint64_t total) {
  // The engine's reading threads call this: one of them draws, the others
  // go on with their pages rather than wait.
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Write(line_.Update(step, done, total, ProgressLine::Clock::now()));
}

void TerminalProgress::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  Write(line_.Clear());
}

void TerminalProgress::Write(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
    if (n <= 0) return;  // a progress line is not worth an error
    at += static_cast<size_t>(n);
  }
}

}  // namespace mdbmaint
