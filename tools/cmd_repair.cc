// mdbmaint repair FILE: repairs a damaged database in place and prints what
// it found and what it did, with counts per table. A sound database is left
// as it is. When the repair does not start (the file is missing, in use or
// cannot be read), only the error is printed; after any error the last line
// says whether the file was changed.
#include <cstdio>

#include "jet/repair/repair.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/terminal_progress.h"
#include "tools/usage.h"

namespace mdbmaint {

int RunRepair(const std::vector<std::string>& args) {
  if (args.size() != 1) return WrongCall("repair", args.empty() ? "repair needs a FILE" : "repair takes one FILE");
  auto progress = TerminalProgress::OnStandardError();
  jet::RepairOptions options;
  options.progress = ProgressOf(progress);
  jet::RepairReport report;
  jet::Status s = jet::Repair(jet::Env::Default(), args[0], &report, options);
  ClearProgress(progress);
  if (report.checked) std::fputs(jet::FormatRepairReport(report).c_str(), stdout);
  const std::string failure = StandardOutputFailure();
  if (!s.ok()) std::fprintf(stderr, "mdbmaint: %s\n", s.ToString().c_str());
  // What became of the database, for whoever reads the errors.
  const char* outcome = report.repaired    ? "The database was repaired: its repaired, checked copy took its place."
                        : report.was_sound ? "The database is sound; it was not changed."
                                           : "The file was not changed.";
  if (!failure.empty()) return OutputNotWritten("mdbmaint repair", "the report of " + args[0], failure, outcome);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", outcome);
    return ExitStatusOf(s, Stage::kWorking);
  }
  return kExitOk;
}

}  // namespace mdbmaint
