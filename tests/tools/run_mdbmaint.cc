/*
 * Mdbmaint puts MDBMAINT_PATH in front of the given arguments and sets up where the child's output
 * goes: pipes for both streams, except that standard output may go to /dev/full and standard error
 * to the terminal side of a pseudo-terminal. It then forks. The child sets standard input to
 * /dev/null, moves its output descriptors onto 1 and 2, and execs the program. The parent closes
 * its copies of the write ends, lets Drain collect both streams until each ends, and only then
 * waits for the exit status. Describe lays out the result for failure messages.
 */
#include "tests/tools/run_mdbmaint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace clitest {
namespace {

// Reads errno, so it must be called directly after the call that failed.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads both descriptors until each is at its end (a terminal's master side
// ends with EIO once the child has closed its side).
void Drain(int out_fd, std::string& out, int err_fd, std::string& err) {
  // poll skips negative descriptors. With stdout_full, out_fd is -1, so only standard error is
  // read and counted.
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      // revents also reports hang-up and error; the read then returns 0 or -1, and the descriptor
      // is closed and set to -1 so poll ignores it afterwards.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
}

}  // namespace

std::string CliRun::Describe() const {
  return "exit status " + std::to_string(status) + "\n--- standard output:\n" + out + "--- standard error:\n" + err;
}

CliRun Mdbmaint(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {MDBMAINT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  // The pointers point into argv, which has to stay alive until execv.
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of the executed program; dup2 gives descriptors 1 and 2 their
  // own copies without that flag.
  if (!options.stdout_full) Check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  std::string terminal;
  if (options.stderr_terminal) {
    err_pipe[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    Check(err_pipe[0] >= 0 && ::grantpt(err_pipe[0]) == 0 && ::unlockpt(err_pipe[0]) == 0, "pseudo-terminal");
    // The name is taken in the parent; the parent never opens the terminal side, so the master
    // reaches its end once the child's copies are closed.
    terminal = ::ptsname(err_pipe[0]);
  } else {
    Check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  }
  // Flushed before fork so that buffered output is not duplicated in the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    const int out = options.stdout_full ? ::open("/dev/full", O_WRONLY) : out_pipe[1];
    ::dup2(out, 1);
    const int err = options.stderr_terminal ? ::open(terminal.c_str(), O_RDWR | O_NOCTTY) : err_pipe[1];
    ::dup2(err, 2);
    ::execv(c_argv[0], c_argv.data());
    // Reached only if execv failed; the message goes to the child's redirected standard error, and
    // 127 becomes the status.
    std::fprintf(stderr, "exec %s: %s\n", c_argv[0], std::strerror(errno));
    ::_exit(127);
  }
  // Without these closes the read ends would never see end-of-file, and Drain would wait forever.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  CliRun r;
  Drain(out_pipe[0], r.out, err_pipe[0], r.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) Check(errno == EINTR, "waitpid");
  // A child killed by a signal has no exit status and is recorded as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace clitest
