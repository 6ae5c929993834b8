// The steps both commands share: choosing the database, compacting it in
// place, and the messages.
#include <exception>

#include "maintenance/commands.h"
#include "maintenance/file_split.h"
#include "maintenance/texts.h"

namespace maintenance {

bool Commands::SelectDatabase() {
  s_.dialog.SetFilter(texts::Filter());
  s_.dialog.SetInitDir(texts::InitDir());
  s_.dialog.SetFlags(platform::kFileMustExist);
  s_.dialog.SetFilterIndex(1);
  s_.dialog.SetAction(platform::kShowOpen);
  // The dialog empties FileName when it is cancelled; this is the only test.
  return !s_.dialog.FileName().isEmpty();
}

void Commands::CompactInPlace(const QString& name) {
  QString path, file, ext;
  fileSplit(name, path, file, ext);

  // A link stays a link: the file it leads to is compacted and replaced,
  // and the copy is made beside that file so the rename stays in one folder.
  // The engine and the replace are given the name as chosen, so that a
  // program that opened the database through the link counts as having it
  // open.
  const QString target = s_.files.ReplaceTarget(name);
  if (target != name) fileSplit(target, path, file, ext);
  const QString temporary = path + file + texts::TemporaryExtension();

  s_.engine.Get().CompactDatabase(name, temporary);
  // Rather than deleting the database and then renaming the copy, which
  // leaves no database at all when the rename fails, the copy replaces it in
  // one step.
  s_.files.Replace(temporary, name);
}

void Commands::ShowInformation(const QString& text) {
  s_.messages.Show(text, platform::MessageIcon::kInformation, platform::MessageButtons::kOk,
                   texts::InformationTitle());
}

void Commands::ReportFailure() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      last_failure_ = e.what();
    } catch (...) {
      last_failure_ = "a failure that is not a std::exception";
    }
  } catch (...) {
    // Not even the note could be kept (no memory); the message still counts.
  }
  try {
    s_.messages.Show(texts::GeneralError(), platform::MessageIcon::kCritical, platform::MessageButtons::kOk,
                     texts::ProblemTitle());
  } catch (...) {
    // The failure report itself failed; there is nothing left to tell it with.
  }
}

}  // namespace maintenance
