// mdbmaint compact SOURCE DESTINATION: writes a compacted, verified copy.
// mdbmaint compact --in-place FILE: a verified copy beside FILE takes its
// place, as repair does.
#include <cstdio>

#include "jet/engine.h"
#include "tools/commands.h"
#include "tools/terminal_progress.h"
#include "tools/usage.h"

namespace mdbmaint {
namespace {

int CompactInPlace(const std::string& file) {
  auto progress = TerminalProgress::OnStandardError();
  bool replaced = false;
  jet::Status s = jet::CompactDatabaseInPlace(jet::Env::Default(), file, &replaced, ProgressOf(progress));
  ClearProgress(progress);
  if (s.ok()) return kExitOk;
  std::fprintf(stderr, "mdbmaint compact: %s\n%s\n", s.ToString().c_str(),
               replaced ? "The database was compacted: its compacted, verified copy took its place."
                        : "The file was not changed.");
  return ExitStatusOf(s, Stage::kWorking);
}

}  // namespace

int RunCompact(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--in-place") return CompactInPlace(args[1]);
  if (args.size() != 2) return WrongCall("compact", "compact takes SOURCE and DESTINATION, or --in-place and FILE");
  auto progress = TerminalProgress::OnStandardError();
  jet::Status s = jet::CompactDatabase(jet::Env::Default(), args[0], args[1], ProgressOf(progress));
  ClearProgress(progress);
  if (!s.ok()) {
    std::fprintf(stderr, "mdbmaint compact: %s\n", s.ToString().c_str());
    return ExitStatusOf(s, Stage::kWorking);
  }
  return kExitOk;
}

}  // namespace mdbmaint
