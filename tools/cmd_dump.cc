// mdbmaint dump [--code-page N] FILE [TABLE...]: rows as JSON Lines on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "tools/code_page_option.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/usage.h"

namespace mdbmaint {

// --code-page is recognized only as the first argument; after it come FILE and any tables.
int RunDump(const std::vector<std::string>& all_args) {
  std::vector<std::string> args = all_args;
  jet::OpenOptions options;
  if (!args.empty() && args[0] == "--code-page") {
    if (args.size() < 2) return WrongCall("dump", "--code-page needs a number");
    if (const std::string wrong = ParseCodePage(args[1], options.code_page); !wrong.empty())
      return WrongCall("dump", wrong);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return WrongCall("dump", "dump needs a FILE");
  auto db = jet::Database::Open(jet::Env::Default(), args[0], options);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return ExitStatusOfOpening(db.status(), args[0]);
  }
  // Standard output then buffers on its own, apart from C stdio.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> tables(args.begin() + 1, args.end());
  // Cleared so that an older error is not blamed for this write.
  errno = 0;
  jet::Status s = jet::DumpTables(**db, tables, std::cout);
  // The stream does not keep why it failed; what the system said last does.
  const int err = errno;
  // A failed write is checked first, so it is reported as a write failure even when DumpTables
  // also returned an error.
  if (!std::cout) return OutputNotWritten("mdbmaint dump", "the dump of " + args[0], err ? std::strerror(err) : "write error");
  if (!s.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", s.ToString().c_str());
    return ExitStatusOf(s, Stage::kWorking);
  }
  return kExitOk;
}

}  // namespace mdbmaint
