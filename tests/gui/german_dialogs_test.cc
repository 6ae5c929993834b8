// Qt's own texts under a German locale (the suite runs with LC_ALL and
// LANGUAGE set to German): the file dialog and the question's buttons are
// German, as the system's dialogs are on the platform the program comes
// from, while the program's own texts stay as they are.
#include <filesystem>
#include <map>

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "fakes.h"
#include "modal_script.h"
#include "platform/xp_button.h"
#include "window/form1.h"
#include "window/qt_translations.h"

namespace gui_test {
namespace {

namespace fs = std::filesystem;

// The labels and buttons Qt's file dialog draws itself, by object name.
using DialogTexts = std::map<QString, QString>;

// Wraps another step. It copies the texts of Qt's own labels and buttons, found by object name,
// into texts, then hands the same window to then so the wrapped step still answers it. A child
// that is not found leaves its key out, which the later map comparison reports.
ModalScript::Step ReadFileDialogTexts(DialogTexts& texts, ModalScript::Step then) {
  // texts is captured by reference, so the map must outlive the script's run of this step.
  return [&texts, then](QWidget* modal) {
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
      if (auto* label = modal->findChild<QLabel*>(QString::fromLatin1(name))) texts[QString::fromLatin1(name)] = label->text();
    if (auto* box = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
      if (QPushButton* open = box->button(QDialogButtonBox::Open)) texts[QStringLiteral("open")] = open->text();
      if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) texts[QStringLiteral("cancel")] = cancel->text();
    }
    texts[QStringLiteral("title")] = modal->windowTitle();
    then(modal);
  };
}

TEST(GermanDialogs, RepairThenQuestionShowQtTextsInGerman) {
  // Qt's German texts appear only under a German default locale, so the rest of the test depends
  // on this.
  ASSERT_EQ(QLocale().language(), QLocale::German) << "the suite must run under a German locale";
  // Installs Qt's German translation for as long as this object lives; the next test shows that
  // English returns when it ends.
  const window::QtTranslations qt_texts;  // as the program's start does
  ASSERT_TRUE(qt_texts.loaded()) << "Qt's German translation (qt6-translations-l10n) is missing";

  QTemporaryDir prefix;
  const QString db_folder = prefix.path() + QStringLiteral("/drive_c/PROGRAMME/Quendalor/db");
  fs::create_directories(db_folder.toStdString());
  const QString db = db_folder + QStringLiteral("/kunden.mdb");
  WriteAll(db.toStdString(), "original");
  // Set before the click so the file dialog starts in the database folder, and unset right after,
  // since no fixture does it here.
  qputenv("WINEPREFIX", prefix.path().toUtf8());

  Log engine_log;
  EngineFault fault = EngineFault::kNone;
  // The end callback does nothing, because this test never ends the program.
  window::Form1 form([&]() -> std::unique_ptr<platform::DbEngine> {
    return std::make_unique<FakeEngine>(engine_log, fault, [](const QString& p) { return p.toStdString(); });
  }, [] {});
  form.show();
  QApplication::setActiveWindow(&form);

  ModalScript script;
  DialogTexts dialog_texts;
  std::vector<SeenFileDialog> dialogs;
  std::vector<SeenMessage> messages;
  // Three modal windows in order: the file dialog, the repair's success box, and the compaction
  // question answered No.
  script.Then(ReadFileDialogTexts(dialog_texts, AnswerFileDialog(dialogs, db)));
  script.Then(AnswerMessage(messages, QMessageBox::Ok));
  script.Then(AnswerMessage(messages, QMessageBox::No));

  QTest::mouseClick(form.Command2(), Qt::LeftButton);
  qunsetenv("WINEPREFIX");

  ASSERT_TRUE(script.Done());
  // The expected texts keep Qt's access key marks, as in "Datei&name:" and "&Öffnen".
  EXPECT_EQ(dialog_texts, (DialogTexts{{QStringLiteral("title"), QStringLiteral("Öffnen")},
                                       {QStringLiteral("lookInLabel"), QStringLiteral("Suchen in:")},
                                       {QStringLiteral("fileNameLabel"), QStringLiteral("Datei&name:")},
                                       {QStringLiteral("fileTypeLabel"), QStringLiteral("Dateien des Typs:")},
                                       {QStringLiteral("open"), QStringLiteral("&Öffnen")},
                                       {QStringLiteral("cancel"), QStringLiteral("Abbrechen")}}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, QStringLiteral("Datenbank erfolgreich repariert!"));
  EXPECT_EQ(messages[0].button_texts, (std::map<QMessageBox::StandardButton, QString>{
                                          {QMessageBox::Ok, QStringLiteral("OK")}}));
  EXPECT_EQ(messages[1].text, QStringLiteral("Soll die Datenbank komprimiert werden?"));
  EXPECT_EQ(messages[1].title, QStringLiteral("Frage"));
  EXPECT_EQ(messages[1].button_texts, (std::map<QMessageBox::StandardButton, QString>{
                                          {QMessageBox::Yes, QStringLiteral("&Ja")},
                                          {QMessageBox::No, QStringLiteral("&Nein")}}));
  // Yes stays the default button even though the captions are translated.
  EXPECT_EQ(messages[1].default_button, QMessageBox::Yes);
  EXPECT_EQ(engine_log, (Log{"engine Repair " + db.toStdString()}));  // "Nein": no compaction
  EXPECT_EQ(script.unexpected(), 0);
}

// Regional variants fall back to the language; a locale Qt has no
// translation for keeps Qt's English; ending the translations restores it.
TEST(GermanDialogs, TranslationFollowsTheLocaleAndEndsWithItsOwner) {
  struct Case {
    const char* locale;
    bool loaded;
    const char* yes;
  };
  // fr_FR loads French, so the class follows whatever locale it is given. The regional German
  // variants fall back to German, and "C" loads nothing, so Qt stays English.
  for (const Case& c : {Case{"de_DE", true, "&Ja"}, Case{"de_AT", true, "&Ja"}, Case{"de_CH", true, "&Ja"},
                        Case{"fr_FR", true, "&Oui"}, Case{"C", false, "&Yes"}}) {
    SCOPED_TRACE(c.locale);
    {
      const window::QtTranslations qt_texts{QLocale(QString::fromLatin1(c.locale))};
      EXPECT_EQ(qt_texts.loaded(), c.loaded);
      QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
      EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
    }
    QMessageBox after(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(after.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
  }
}

}  // namespace
}  // namespace gui_test
