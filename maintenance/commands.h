// The two maintenance commands of the window, written against the platform
// seams. Each runs to its end and lets nothing escape: any failure, of any
// kind, ends in the one general error message.
#pragma once

#include <string>

#include <QString>

#include "platform/common_dialog.h"
#include "platform/db_engine.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/mouse_pointer.h"

namespace maintenance {

struct Seams {
  platform::CommonDialog& dialog;
  platform::MessageBox& messages;
  platform::MousePointer& pointer;
  platform::FileSystem& files;
  platform::DbEngineSlot& engine;
};

class Commands {
 public:
  explicit Commands(Seams seams) : s_(seams) {}

  // Picks a database and compacts it in place.
  void Komprimieren() noexcept;
  // Picks a database, repairs it under the wait cursor and offers to compact
  // it as well.
  void Reparieren() noexcept;

  // What made the last failed command fail, for a developer in a debugger or
  // a test; the user only ever sees the general error message.
  const std::string& LastFailure() const { return last_failure_; }

 private:
  // Sets up and shows the dialog; false when no file was chosen.
  bool SelectDatabase();
  // Compacts `name` into the temporary name beside it and puts the copy in
  // its place.
  void CompactInPlace(const QString& name);
  void ShowInformation(const QString& text);
  // Notes the exception in flight and shows the general error message.
  void ReportFailure() noexcept;

  Seams s_;
  std::string last_failure_;
};

}  // namespace maintenance
