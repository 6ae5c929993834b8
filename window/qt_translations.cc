#include "window/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace window {

QtTranslations::QtTranslations(const QLocale& locale) {
  // The widgets' texts are all in qtbase_<language>.qm, in the folder Qt
  // was installed with (on Debian the package qt6-translations-l10n).
  installed_ = translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
               QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
  if (installed_) QCoreApplication::removeTranslator(&translator_);
}

}  // namespace window
