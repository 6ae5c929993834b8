#include "platform/qt_common_dialog.h"

#include <QDir>
#include <QFileDialog>

#include "platform/failure.h"
#include "platform/start_folder.h"

namespace platform {

QStringList NameFiltersFromFilter(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString masks = parts[i + 1];
    masks.replace(u';', u' ');
    // Qt reads the masks from the last parentheses; the dialog is told to
    // hide them, so the user sees the description unchanged.
    result << parts[i] + QStringLiteral(" (") + masks.simplified() + u')';
  }
  return result;
}

void QtCommonDialog::SetAction(int16_t action) {
  if (action != kShowOpen) throw Failure("file dialog: action " + std::to_string(action) + " is not offered");
  ShowOpen();
}

void QtCommonDialog::ShowOpen() {
  QFileDialog dialog(parent_, QStringLiteral("Öffnen"));
#ifndef Q_OS_WIN
  // Qt's own dialog looks the same on every desktop and needs no helper.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
#endif
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode((flags_ & kFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);

  const QStringList filters = NameFiltersFromFilter(filter_);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    if (filter_index_ >= 1 && filter_index_ <= filters.size()) dialog.selectNameFilter(filters[filter_index_ - 1]);
  }
  // Masks match regardless of case, so KUNDEN.MDB is offered with *.mdb.
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  dialog.setDirectory(StartFolder(init_dir_));

  const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  file_name_ = chosen ? QDir::toNativeSeparators(dialog.selectedFiles().constFirst()) : QString();
}

}  // namespace platform
