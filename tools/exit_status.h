// The exit statuses of mdbmaint, the same for every command. Scripts rely
// on them: a number keeps its meaning from one version to the next, and a
// new meaning takes a new number. The usage text and the manual page
// (tools/mdbmaint.1) state this table.
#pragma once

#include <string>

#include "jet/util/status.h"

namespace mdbmaint {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDefects = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreadable = 2;  // shares the status of a wrong call, as it always has
inline constexpr int kExitInUse = 3;
inline constexpr int kExitSystem = 4;
inline constexpr int kExitOutput = 5;

struct ExitStatusRow {
  int status;
  const char* meaning;
};

// For the usage text; tools/mdbmaint.1 says the same in its EXIT STATUS.
inline constexpr ExitStatusRow kExitStatuses[] = {
    {kExitOk, "done; check: no defect found; repair: the database is sound or\nwas repaired"},
    {kExitDefects, "the database is damaged: check found defects; dump, tables or\n"
                   "compact stopped at damage; repair could not repair it (it is\nunchanged)"},
    {kExitUsage, "wrong call, or FILE is missing or not a Jet database this program\nreads"},
    {kExitInUse, "the database is open in another program; nothing was changed"},
    {kExitSystem, "the system failed to read, write, flush or rename a file; the\n"
                  "message names it and says whether the database was changed"},
    {kExitOutput, "the report or output could not be written to standard output"},
};

// Where in a command a failure came from: opening FILE as a database, or
// the work after that.
enum class Stage { kOpening, kWorking };

// The exit status of a command that failed with `s` (not OK).
int ExitStatusOf(const jet::Status& s, Stage stage);

// The exit status of a command whose FILE failed to open with `s`: a file
// that the format rejects in its header is no Jet database (2); one whose
// header is a Jet header but whose catalog or definitions are damaged is a
// damaged database (1).
int ExitStatusOfOpening(const jet::Status& s, const std::string& path);

}  // namespace mdbmaint
