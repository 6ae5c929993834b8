// Runs the real mdbmaint as a user's shell would, with its standard output
// and standard error apart: captured, or standard output on /dev/full (a
// full disk), or standard error on a terminal (a pseudo-terminal here).
#pragma once

#include <string>
#include <vector>

namespace clitest {

struct RunOptions {
  bool stdout_full = false;      // standard output is /dev/full
  bool stderr_terminal = false;  // standard error is a terminal
};

struct CliRun {
  int status = -1;  // exit status; -1 when killed
  std::string out, err;
  std::string Describe() const;  // for failure messages
};

CliRun Mdbmaint(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace clitest
