/*
 * Compacts, in place, a database the user picks in the Open dialog, and shows success; any
 * exception ends in ReportFailure.
 */
#include "maintenance/commands.h"
#include "maintenance/texts.h"

namespace maintenance {

void Commands::Komprimieren() noexcept {
  try {
    if (!SelectDatabase()) return;
    const QString name = s_.dialog.FileName();
    CompactInPlace(name);
    ShowInformation(texts::CompactionDone());
  } catch (...) {
    ReportFailure();
  }
}

}  // namespace maintenance
