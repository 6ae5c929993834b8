/*
 * Maps the dialog's Windows start folder to a folder on this machine. On Windows the folder is
 * used unchanged; elsewhere a drive path is walked inside the Wine prefix one case-insensitive
 * name at a time, and any failed step gives home.
 */
#include "platform/start_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace platform {
namespace {

// The entry of `dir` named `name` regardless of case; an exact match wins.
QString FindFolderIgnoringCase(const QString& dir, const QString& name) {
  // The exact name is tried first, so the folder is listed only when the case differs.
  if (QFileInfo(dir + u'/' + name).isDir()) return dir + u'/' + name;
  // Hidden entries are included so names starting with a dot can match too.
  const QStringList entries = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir + u'/' + entry;
  }
  return {};
}

}  // namespace

QString StartFolderOutsideWindows(const QString& init_dir, const QString& wine_prefix, const QString& home) {
  static const QRegularExpression kDrive(QStringLiteral("^([A-Za-z]):(.*)$"));
  const QRegularExpressionMatch drive = kDrive.match(init_dir);
  if (!drive.hasMatch()) {
    // A name without a drive letter is used only if it is an existing folder; an empty or missing
    // one gives home.
    if (!init_dir.isEmpty() && QFileInfo(init_dir).isDir()) return init_dir;
    return home;
  }

  // Example: "c:\Programme\quendalor\DB" with no prefix and home /home/u starts at
  // /home/u/.wine/drive_c, then matches Programme, quendalor and DB there.
  const QString prefix = wine_prefix.isEmpty() ? home + QStringLiteral("/.wine") : wine_prefix;
  const QChar letter = drive.captured(1).at(0).toLower();
  QString folder = letter == u'c' ? prefix + QStringLiteral("/drive_c")
                                  : prefix + QStringLiteral("/dosdevices/") + letter + u':';
  if (!QFileInfo(folder).isDir()) return home;

  static const QRegularExpression kSeparators(QStringLiteral("[\\\\/]"));
  // Both separators split the rest and empty parts are skipped, so "c:" or "c:\" alone gives
  // drive_c itself.
  const QStringList parts = drive.captured(2).split(kSeparators, Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    if (part == u'.') continue;
    if (part == QStringLiteral("..")) return home;  // no walking out of the drive
    folder = FindFolderIgnoringCase(folder, part);
    if (folder.isEmpty()) return home;
  }
  return folder;
}

QString StartFolder(const QString& init_dir) {
#ifdef Q_OS_WIN
  return init_dir;
#else
  return StartFolderOutsideWindows(init_dir, qEnvironmentVariable("WINEPREFIX"), QDir::homePath());
#endif
}

}  // namespace platform
