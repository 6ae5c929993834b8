// The usage text of mdbmaint, its version, and what a wrong call prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace mdbmaint {

// The whole usage: every command, options, progress, exit statuses.
std::string UsageText();

// "mdbmaint 1.0.0.0": the version the build gives the program.
std::string VersionText();

// Writes `text` to standard output for --help or --version: 0, or the exit
// status for output that could not be written.
int PrintToStandardOutput(const std::string& text);

// A wrong call of `command` (empty: of the program): says `why` (when given)
// and the command's usage lines on standard error; returns the exit status.
int WrongCall(const std::string& command, const std::string& why = "");

// Whether the arguments of a command ask for its help (--help or -h alone).
bool AsksForHelp(const std::vector<std::string>& args);

}  // namespace mdbmaint
