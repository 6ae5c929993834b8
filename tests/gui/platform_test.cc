// The real seams that need no window: the dialog's start folder and filter,
// the pointer switch and the engine holder.
#include <filesystem>

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/db_engine.h"
#include "platform/failure.h"
#include "platform/qt_common_dialog.h"
#include "platform/qt_mouse_pointer.h"
#include "platform/start_folder.h"

namespace {

namespace fs = std::filesystem;

// Builds two prefixes: the default ~/.wine and one passed as the prefix argument. Their folder
// names differ in letter case from the init folder, and a dosdevices link maps drive D to another
// folder.
TEST(StartFolder, WindowsFolderIsFoundInTheWinePrefixRegardlessOfCase) {
  QTemporaryDir home, prefix;
  const QString in_home = home.path() + QStringLiteral("/.wine/drive_c/programme/Quendalor/db");
  const QString in_prefix = prefix.path() + QStringLiteral("/drive_c/PROGRAMME/quendalor/DB");
  const QString other_drive = prefix.path() + QStringLiteral("/elsewhere/Daten");
  for (const QString& folder : {in_home, in_prefix, other_drive}) fs::create_directories(folder.toStdString());
  fs::create_directories((prefix.path() + QStringLiteral("/dosdevices")).toStdString());
  fs::create_directory_symlink((prefix.path() + QStringLiteral("/elsewhere")).toStdString(),
                               (prefix.path() + QStringLiteral("/dosdevices/d:")).toStdString());
  const QString init = QStringLiteral("c:\\Programme\\quendalor\\DB");

  struct Case {
    const char* what;
    QString init_dir;
    QString wine_prefix;
    QString expected;
  };
  // Each failure to map or find the folder falls back to home, including a ".." that would climb
  // out of the drive; a path without a drive letter is used as it is.
  const Case cases[] = {
      {"default prefix in home", init, QString(), in_home},
      {"$WINEPREFIX", init, prefix.path(), in_prefix},
      {"forward slashes, upper-case drive", QStringLiteral("C:/Programme/Quendalor/DB/"), prefix.path(), in_prefix},
      {"other drive letter", QStringLiteral("D:\\DATEN"), prefix.path(), other_drive},
      {"missing folder", QStringLiteral("c:\\Programme\\andere"), prefix.path(), home.path()},
      {"no prefix at all", init, prefix.path() + QStringLiteral("/missing"), home.path()},
      {"no walking out of the drive", QStringLiteral("c:\\..\\elsewhere"), prefix.path(), home.path()},
      {"Linux folder as it is", prefix.path(), QString(), prefix.path()},
      {"missing Linux folder", prefix.path() + QStringLiteral("/nope"), QString(), home.path()},
      {"empty", QString(), QString(), home.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing canonical paths ignores trailing slashes and resolves the drive link, so only the
    // folder actually reached counts.
    EXPECT_EQ(QDir(platform::StartFolderOutsideWindows(c.init_dir, c.wine_prefix, home.path())).canonicalPath(),
              QDir(c.expected).canonicalPath());
  }
}

TEST(CommonDialogFilter, DescriptionPatternPairsBecomeQtFilters) {
  // Each description is kept whole and its patterns are appended in parentheses, with ";" becoming
  // a space, so a description that already names its pattern shows it twice.
  EXPECT_EQ(platform::NameFiltersFromFilter(QStringLiteral("Access (*.mdb)|*.mdb")),
            QStringList{QStringLiteral("Access (*.mdb) (*.mdb)")});
  EXPECT_EQ(platform::NameFiltersFromFilter(QStringLiteral("Datenbanken|*.mdb;*.mde|Alle|*.*")),
            (QStringList{QStringLiteral("Datenbanken (*.mdb *.mde)"), QStringLiteral("Alle (*.*)")}));
  EXPECT_TRUE(platform::NameFiltersFromFilter(QString()).isEmpty());
}

TEST(CommonDialog, ActionOtherThanOpenFails) {
  platform::QtCommonDialog dialog(nullptr);
  // Only the open action is supported; action 2 throws and no file name is set.
  EXPECT_THROW(dialog.SetAction(2), platform::Failure);
  EXPECT_TRUE(dialog.FileName().isEmpty());
}

// A switch, not a stack: one kDefault undoes any number of hourglasses.
TEST(MousePointer, IsASwitch) {
  platform::QtMousePointer pointer;
  pointer.Set(platform::Pointer::kHourglass);
  pointer.Set(platform::Pointer::kHourglass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  pointer.Set(platform::Pointer::kDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // A second kDefault, with nothing to undo, leaves the pointer as it is.
  pointer.Set(platform::Pointer::kDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// An engine that does nothing, enough to give the slot something to hold.
class NullEngine final : public platform::DbEngine {
 public:
  void RepairDatabase(const QString&) override {}
  void CompactDatabase(const QString&, const QString&) override {}
};

TEST(DbEngineSlot, MadeOnFirstUseKeptAfterwardsAndAFailedCreationIsThrown) {
  int made = 0;
  bool fail = true;
  // The slot calls its factory only on Get. A null result throws Failure and is not kept, so the
  // next Get calls the factory again; once an engine exists, every Get returns it. made ends at 2:
  // one failed call and one successful call.
  platform::DbEngineSlot slot([&]() -> std::unique_ptr<platform::DbEngine> {
    ++made;
    if (fail) return nullptr;
    return std::make_unique<NullEngine>();
  });
  EXPECT_EQ(made, 0);
  EXPECT_THROW(slot.Get(), platform::Failure);
  fail = false;
  platform::DbEngine* first = &slot.Get();
  EXPECT_EQ(&slot.Get(), first);
  EXPECT_EQ(made, 2);
}

}  // namespace
