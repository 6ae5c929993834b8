#include "maintenance/commands.h"
#include "maintenance/texts.h"

namespace maintenance {

using platform::Pointer;

void Commands::Reparieren() noexcept {
  try {
    if (SelectDatabase()) {
      s_.pointer.Set(Pointer::kHourglass);
      const QString name = s_.dialog.FileName();
      s_.engine.Get().RepairDatabase(name);
      s_.pointer.Set(Pointer::kDefault);
      ShowInformation(texts::RepairDone());

      const platform::MessageAnswer answer =
          s_.messages.Show(texts::CompactQuestion(), platform::MessageIcon::kQuestion,
                           platform::MessageButtons::kYesNo, texts::QuestionTitle());
      if (answer == platform::MessageAnswer::kYes) {
        s_.pointer.Set(Pointer::kHourglass);
        CompactInPlace(name);
        // The hourglass stays up while this message stands.
        ShowInformation(texts::CompactionDone());
      }
    }
    s_.pointer.Set(Pointer::kDefault);
  } catch (...) {
    // The pointer stays as the failing step left it until the message is
    // closed.
    ReportFailure();
    try {
      s_.pointer.Set(Pointer::kDefault);
    } catch (...) {
    }
  }
}

}  // namespace maintenance
