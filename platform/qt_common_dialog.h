// CommonDialog shown as a Qt file dialog.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/common_dialog.h"

class QWidget;

namespace platform {

// Turns "description|pattern|..." into Qt's name filters; the masks of one
// pattern, separated by ";", become one filter.
QStringList NameFiltersFromFilter(const QString& filter);

class QtCommonDialog final : public CommonDialog {
 public:
  explicit QtCommonDialog(QWidget* parent) : parent_(parent) {}

  void SetFilter(const QString& filter) override { filter_ = filter; }
  void SetInitDir(const QString& dir) override { init_dir_ = dir; }
  void SetFlags(int32_t flags) override { flags_ = flags; }
  void SetFilterIndex(int16_t index) override { filter_index_ = index; }
  void SetAction(int16_t action) override;
  // After a cancelled dialog this is empty, so no earlier choice is taken
  // for a new one.
  QString FileName() const override { return file_name_; }

 private:
  void ShowOpen();

  QWidget* parent_;
  QString filter_;
  QString init_dir_;
  int32_t flags_ = 0;
  int16_t filter_index_ = 0;
  QString file_name_;
};

}  // namespace platform
