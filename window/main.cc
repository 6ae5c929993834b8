// Starts the maintenance window, with Qt's own texts in the user's
// language; nothing else happens at start.
#include <QApplication>
#include <QIcon>

#include "resources/version_info.h"
#include "window/form1.h"
#include "window/qt_translations.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const window::QtTranslations qt_texts;
  const resources::VersionInfo& version = resources::Version();
  QApplication::setApplicationName(version.internal_name);
  QApplication::setApplicationVersion(version.product_version);
  QApplication::setOrganizationName(version.company_name);
  QGuiApplication::setDesktopFileName(QStringLiteral(QDL_DESKTOP_ID));
  QApplication::setWindowIcon(QIcon(resources::IconResource()));

  window::Form1 form1;
  form1.show();
  return app.exec();
}
