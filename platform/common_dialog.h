// The file-open dialog the commands use, modelled as a control with
// properties: set Filter, InitDir, Flags and FilterIndex, set Action to 1 to
// show it modally, then read FileName (empty when no file was chosen).
#pragma once

#include <QString>
#include <cstdint>

namespace platform {

// Only an existing file can be chosen.
inline constexpr int32_t kFileMustExist = 0x1000;
// Action value that shows the Open dialog.
inline constexpr int16_t kShowOpen = 1;

class CommonDialog {
 public:
  virtual ~CommonDialog() = default;

  // "description|pattern" pairs joined by "|"; a pattern may list several
  // masks separated by ";".
  virtual void SetFilter(const QString& filter) = 0;
  virtual void SetInitDir(const QString& dir) = 0;
  virtual void SetFlags(int32_t flags) = 0;
  virtual void SetFilterIndex(int16_t index) = 0;
  // Showing the dialog; returns when the user has closed it. Throws
  // platform::Failure for an action this dialog does not offer.
  virtual void SetAction(int16_t action) = 0;
  virtual QString FileName() const = 0;
};

}  // namespace platform
