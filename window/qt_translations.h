// Qt's own texts (the file dialog's labels and buttons, a message box's
// "Yes" and "No") in the user's language, as the system's own dialogs are.
// The program's texts are German and written as they are shown; only what
// Qt draws by itself is translated.
#pragma once

#include <QLocale>
#include <QTranslator>

namespace window {

// Installs Qt's translation for `locale` into the running application while
// it lives. A locale Qt has no translation for leaves Qt's English texts.
class QtTranslations {
 public:
  explicit QtTranslations(const QLocale& locale = QLocale());
  ~QtTranslations();
  QtTranslations(const QtTranslations&) = delete;
  QtTranslations& operator=(const QtTranslations&) = delete;

  bool loaded() const { return installed_; }

 private:
  QTranslator translator_;
  bool installed_ = false;
};

}  // namespace window
