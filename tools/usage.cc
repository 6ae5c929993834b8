/*
 * Builds the usage text from the table of command synopses and the exit-status table, and prints
 * help, version and the message of a wrong call. A wrong call of a named command shows only that
 * command's rows, and one without a command shows the whole usage. Help and version go to standard
 * output and are checked for failure; a wrong call goes to standard error and returns 2.
 */
#include "tools/usage.h"

#include "tools/exit_status.h"
#include "tools/output.h"

#ifndef MDBMAINT_VERSION
#error "the build gives the program its version (MDBMAINT_VERSION)"
#endif

namespace mdbmaint {
namespace {

// `command` is what WrongCall matches its argument against; an empty one marks a program-wide
// option that no named command matches.
struct CommandLine {
  const char* command;
  const char* synopsis;
  const char* what;  // lines after the first are indented under it
};

// Rows print in this order; compact has two rows, so a wrong call of compact shows both synopses.
constexpr CommandLine kCommandLines[] = {
    {"tables", "tables [--columns] [--code-page N] FILE",
     "list the tables (system tables included); --columns: each table's\n"
     "columns below it, with their types"},
    {"dump", "dump [--code-page N] FILE [TABLE...]", "every row as JSON Lines (default: every table)"},
    {"check", "check [--threads N] [--json] [--code-page N] FILE",
     "report every defect (standard output) and what could not be\n"
     "verified (notes, standard error); --threads: read the rows on at\n"
     "most N threads; --json: every defect and note as a JSON object,\n"
     "then a summary, one a line, all on standard output"},
    {"compact", "compact [--decrypt | --encrypt] SOURCE DESTINATION",
     "write a compacted, verified copy (DESTINATION must not exist); the\n"
     "copy of an encrypted database is encrypted with the same key;\n"
     "--decrypt: a copy without encryption; --encrypt: a copy encrypted\n"
     "with a fresh key (an encrypted database gets a new one)"},
    {"compact", "compact [--decrypt | --encrypt] --in-place FILE",
     "compact FILE itself: a verified copy beside it takes its place"},
    {"repair", "repair FILE", "repair FILE in place; prints what was found and done"},
    {"", "--help | -h", "this text"},
    {"", "--version", "the version of the program"},
};

// The synopsis, then what the command does on lines of its own below it.
void AppendCommand(const CommandLine& c, bool first, std::string& out) {
  out += std::string(first ? "usage: " : "       ") + "mdbmaint " + c.synopsis + "\n";
  const std::string what = c.what;
  // `at` may reach what.size() so that the last piece, which has no newline after it, is printed;
  // an empty `what` still gives one indented empty line, and then at = end + 1 passes the size and
  // ends the loop.
  for (size_t at = 0; at <= what.size();) {
    size_t end = what.find('\n', at);
    if (end == std::string::npos) end = what.size();
    out += "           " + what.substr(at, end - at) + "\n";
    at = end + 1;
  }
}

}  // namespace

std::string UsageText() {
  std::string out;
  bool first = true;
  for (const CommandLine& c : kCommandLines) {
    AppendCommand(c, first, out);
    first = false;
  }
  out +=
      "\n"
      "--code-page N (tables, dump, check) reads the text of a Jet 3 (Access 97)\n"
      "file in Windows code page N instead of the one its header names: 874, 932,\n"
      "936, 949, 950, 1250 to 1258; refused on a Jet 4 file, whose text is Unicode.\n"
      "\n"
      "FILE is a Jet 3 or Jet 4 database (.mdb, Access 97 to 2003) or an ACE\n"
      "database (.accdb, Access 2007 to 2019); every command takes both, compact\n"
      "and repair included. An .accdb file encrypted with Office's document\n"
      "encryption is refused and left unchanged.\n"
      "\n"
      "Long runs (check, compact, repair) show how many pages are done on standard\n"
      "error while it is a terminal.\n"
      "\n"
      "Exit status, the same for every command:\n";
  for (const ExitStatusRow& row : kExitStatuses) {
    std::string meaning = row.meaning;
    // Each continuation line gets five spaces, the width of "  N  ", so it lines up under the
    // start of the meaning; searching on from nl + 1 skips over the inserted spaces to the next
    // newline.
    for (size_t nl = meaning.find('\n'); nl != std::string::npos; nl = meaning.find('\n', nl + 1))
      meaning.insert(nl + 1, "     ");
    out += "  " + std::to_string(row.status) + "  " + meaning + "\n";
  }
  return out;
}

std::string VersionText() { return std::string("mdbmaint ") + MDBMAINT_VERSION + "\n"; }

int PrintToStandardOutput(const std::string& text) {
  // A failed write sets the stream's error flag, which StandardOutputFailure reads after flushing,
  // so one check covers both writing and flushing.
  std::fwrite(text.data(), 1, text.size(), stdout);
  const std::string failure = StandardOutputFailure();
  if (failure.empty()) return kExitOk;
  return OutputNotWritten("mdbmaint", "the text", failure);
}

int WrongCall(const std::string& command, const std::string& why) {
  std::string out;
  if (!why.empty()) out += "mdbmaint: " + why + "\n";
  if (command.empty()) {
    out += UsageText();
  } else {
    // `first` makes the first matching row start with "usage:" and indents the rest under it; an
    // unknown command matches no row and gets only the pointer to --help.
    bool first = true;
    for (const CommandLine& c : kCommandLines) {
      if (command != c.command) continue;
      AppendCommand(c, first, out);
      first = false;
    }
    out += "(mdbmaint --help tells more)\n";
  }
  std::fputs(out.c_str(), stderr);
  return kExitUsage;
}

bool AsksForHelp(const std::vector<std::string>& args) {
  // Only a lone --help or -h counts; with other arguments, these words fall to the command's own
  // parsing.
  return args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
}

}  // namespace mdbmaint
