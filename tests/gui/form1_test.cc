// The real window on Qt's offscreen platform: its look, its buttons and keys,
// and whole commands with the dialogs and message boxes answered as a user
// would. The engine is a scripted stand-in here; the real engine is driven
// through the window in end_to_end_engine_test.cc.
#include <filesystem>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "fakes.h"
#include "modal_script.h"
#include "platform/xp_button.h"
#include "window/form1.h"

namespace gui_test {
namespace {

namespace fs = std::filesystem;

// The window with a fake engine that works on real files, a Wine-like
// prefix holding the companion application's database folder, and a count
// of how often the program was ended.
class Form1Test : public testing::Test {
 protected:
  // The environment is set before the window is shown and before any command runs, since the
  // compact test expects the file dialog to open in db_folder_ under this prefix.
  Form1Test() {
    db_folder_ = prefix_.path() + QStringLiteral("/drive_c/PROGRAMME/Quendalor/db");
    fs::create_directories(db_folder_.toStdString());
    qputenv("WINEPREFIX", prefix_.path().toUtf8());
    form_.show();
    // Making the form active lets focus and Alt access keys reach it; the keyboard tests still
    // wait until activation has arrived.
    QApplication::setActiveWindow(&form_);
  }
  // WINEPREFIX is process-wide, so it is cleared to keep later tests from seeing a folder that no
  // longer exists.
  ~Form1Test() override { qunsetenv("WINEPREFIX"); }

  // Writes "original" into a new file in the database folder and returns its full path, so an
  // engine's work shows up as wrapped content such as "compacted(original)".
  QString Database(const QString& name) {
    const QString full = db_folder_ + u'/' + name;
    WriteAll(full.toStdString(), "original");
    return full;
  }

  // Declared before form_, so the temporary folder is removed only after the window is destroyed.
  QTemporaryDir prefix_;
  QString db_folder_;
  Log engine_log_;
  // Set before a command runs; the failure test sets kRepair for its first command and kNone for
  // its second.
  EngineFault fault_ = EngineFault::kNone;
  int ended_ = 0;
  // The first callback is how the window gets an engine, here one that logs to engine_log_ and
  // passes names through unchanged. The second runs where the program would end, so tests count it
  // in ended_.
  window::Form1 form_{[this]() -> std::unique_ptr<platform::DbEngine> {
                        return std::make_unique<FakeEngine>(engine_log_, fault_,
                                                            [](const QString& p) { return p.toStdString(); });
                      },
                      [this] { ++ended_; }};
  // Its 5 ms timer keeps polling inside the nested event loops of the dialogs a click opens, which
  // is how each scripted step gets to answer them.
  ModalScript script_;
  std::vector<SeenFileDialog> dialogs_;
  std::vector<SeenMessage> messages_;
};

TEST_F(Form1Test, LooksAsDesigned) {
  ASSERT_EQ(form_.logicalDpiX(), 96);  // the offscreen screen: 15 twips per pixel
  EXPECT_EQ(form_.windowTitle(), QStringLiteral("Datenbank bearbeiten"));
  // At 15 twips per pixel this is 6810, 4365, 2670 and 2115 twips; equal minimum and maximum sizes
  // make the window fixed-size.
  EXPECT_EQ(form_.geometry(), QRect(454, 291, 178, 141));
  EXPECT_EQ(form_.minimumSize(), form_.maximumSize());
  EXPECT_EQ(form_.palette().color(QPalette::Window), QColor(255, 255, 128));
  EXPECT_TRUE(form_.autoFillBackground());
  const Qt::WindowFlags flags = form_.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form_.windowType(), Qt::Tool);  // no taskbar button
  EXPECT_FALSE(form_.windowIcon().isNull());
  EXPECT_EQ(form_.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});

  QLabel* label = form_.Label1();
  EXPECT_EQ(label->text(), QStringLiteral("Quendalor 1.02"));
  EXPECT_EQ(label->geometry(), QRect(0, 8, 177, 25));
  EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
  EXPECT_EQ(label->font().family(), QStringLiteral("MS Sans Serif"));
  // The caption is 9.75 points and bold, larger than the buttons' 8.25.
  EXPECT_EQ(label->font().pointSizeF(), 9.75);
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->palette().color(QPalette::Window), QColor(255, 255, 128));
  EXPECT_TRUE(label->autoFillBackground());

  struct Button {
    platform::XpButton* button;
    const char* caption;
    int top;
  };
  // Tops 40, 72 and 104 stack the 25-pixel buttons 32 pixels apart in tab order; the "&" marks R,
  // K and B as access keys, which later tests press with Alt.
  for (const Button& b : {Button{form_.Command2(), "Datenbank &reparieren", 40},
                          Button{form_.Command1(), "Datenbank &komprimieren", 72},
                          Button{form_.Command3(), "&Beenden", 104}}) {
    SCOPED_TRACE(b.caption);
    EXPECT_EQ(b.button->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(b.button->geometry(), QRect(8, b.top, 161, 25));
    // All three state fonts share family and size; only weight and slant tell the states apart, as
    // checked just below.
    for (const QFont* f : {&b.button->normalFont(), &b.button->mouseOverFont(), &b.button->downFont()}) {
      EXPECT_EQ(f->family(), QStringLiteral("MS Sans Serif"));
      EXPECT_EQ(f->pointSizeF(), 8.25);
    }
    EXPECT_FALSE(b.button->normalFont().bold() || b.button->normalFont().italic());
    EXPECT_TRUE(b.button->mouseOverFont().bold() && !b.button->mouseOverFont().italic());
    EXPECT_TRUE(b.button->downFont().italic() && !b.button->downFont().bold());
  }
}

TEST_F(Form1Test, FocusGoesRepairCompactExitAndAround) {
  // Without an active window, focusWidget() would be null and the Tab presses would go nowhere.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_EQ(QApplication::focusWidget(), form_.Command2());
  // Tab walks repair, compact, exit and wraps back to repair, matching the buttons' top-to-bottom
  // order.
  for (QWidget* next : {static_cast<QWidget*>(form_.Command1()), static_cast<QWidget*>(form_.Command3()),
                        static_cast<QWidget*>(form_.Command2())}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

TEST_F(Form1Test, ButtonShowsItsFontForEachState) {
  platform::XpButton* button = form_.Command1();
  EXPECT_EQ(button->shownFont(), button->normalFont());
  button->setAttribute(Qt::WA_UnderMouse, true);  // what Qt sets when the mouse enters
  EXPECT_EQ(button->shownFont(), button->mouseOverFont());
  // Pressing while the under-mouse flag is set must win over it: the down font is shown.
  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_EQ(button->shownFont(), button->downFont());
  // Let go outside the button: no press, so no command runs.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
  button->setAttribute(Qt::WA_UnderMouse, false);
  EXPECT_EQ(button->shownFont(), button->normalFont());
  // An empty engine log and no unscripted modal window show that the released press started no
  // command.
  EXPECT_TRUE(engine_log_.empty());
  EXPECT_EQ(script_.unexpected(), 0);
}

// ended_ counts calls to the end callback. Both ways out reach it once each and open no question,
// so no modal window turns up unscripted.
TEST_F(Form1Test, ExitAndCloseBoxEndTheProgramWithoutQuestion) {
  QTest::mouseClick(form_.Command3(), Qt::LeftButton);
  EXPECT_EQ(ended_, 1);
  EXPECT_FALSE(form_.isVisible());

  form_.show();
  form_.close();  // the close box
  EXPECT_EQ(ended_, 2);
  QApplication::processEvents();
  EXPECT_EQ(script_.unexpected(), 0);
}

TEST_F(Form1Test, KeyboardEndsTheProgram) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  // Keyboard presses click after a short delay.
  QTest::keyClick(&form_, Qt::Key_B, Qt::AltModifier);
  // Polls up to 200 times 5 ms, about a second, for the delayed click.
  for (int i = 0; i < 200 && ended_ == 0; ++i) QTest::qWait(5);
  EXPECT_EQ(ended_, 1);

  form_.show();
  QApplication::setActiveWindow(&form_);
  form_.Command3()->setFocus();
  // Return on the focused exit button is the second keyboard route.
  QTest::keyClick(form_.Command3(), Qt::Key_Return);
  for (int i = 0; i < 200 && ended_ == 1; ++i) QTest::qWait(5);
  EXPECT_EQ(ended_, 2);
}

TEST_F(Form1Test, CompactButtonCompactsTheChosenFileFromTheCompanionFolder) {
  // Two database files and one text file; the dialog's expected list leaves out notiz.txt and
  // holds only the two.
  const QString db = Database(QStringLiteral("KUNDEN.MDB"));
  Database(QStringLiteral("lager.mdb"));
  WriteAll((db_folder_ + QStringLiteral("/notiz.txt")).toStdString(), "");
  // rows = 2 makes the step wait until the background folder read has listed two entries before
  // recording them.
  script_.Then(AnswerFileDialog(dialogs_, QStringLiteral("KUNDEN.MDB"), 2));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));

  QTest::mouseClick(form_.Command1(), Qt::LeftButton);

  ASSERT_TRUE(script_.Done());
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].directory, db_folder_);
  EXPECT_EQ(dialogs_[0].mode, QFileDialog::ExistingFile);
  // The sorted list puts "KUNDEN.MDB" before "lager.mdb" because the sort is case-sensitive and
  // upper case comes first.
  EXPECT_EQ(dialogs_[0].listed, (QStringList{QStringLiteral("KUNDEN.MDB"), QStringLiteral("lager.mdb")}));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, QStringLiteral("Komprimierung erfolgreich abgeschlossen!"));
  EXPECT_EQ(messages_[0].title, QStringLiteral("Information"));
  EXPECT_EQ(messages_[0].icon, QMessageBox::Information);
  EXPECT_EQ(messages_[0].buttons, QMessageBox::Ok);
  EXPECT_FALSE(messages_[0].hourglass);  // the compact command leaves the pointer alone
  // The compaction target sits beside the database, with its base name and the extension "$$$".
  // Afterwards it must be gone, while the database holds the compacted content.
  const std::string tmp = (db_folder_ + QStringLiteral("/KUNDEN.$$$")).toStdString();
  EXPECT_EQ(engine_log_, (Log{"engine Compact " + db.toStdString() + " -> " + tmp}));
  EXPECT_EQ(ReadAll(db.toStdString()), "compacted(original)");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(script_.unexpected(), 0);
}

// Cancelling the dialog on a later press must not reuse the earlier choice.
TEST_F(Form1Test, CancelAfterAnEarlierChoiceDoesNothing) {
  // One full compaction runs first, so an earlier choice exists that a later cancel could wrongly
  // pick up.
  const QString db = Database(QStringLiteral("kunden.mdb"));
  script_.Then(AnswerFileDialog(dialogs_, db));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));
  QTest::mouseClick(form_.Command1(), Qt::LeftButton);
  ASSERT_EQ(engine_log_.size(), 1u);

  QApplication::setActiveWindow(&form_);  // back from the message box
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  // An empty name cancels; this is tried once through Alt+K and once through the repair button.
  script_.Then(AnswerFileDialog(dialogs_, QString()));
  QTest::keyClick(&form_, Qt::Key_K, Qt::AltModifier);
  for (int i = 0; i < 400 && !script_.Done(); ++i) QTest::qWait(5);  // access keys click after a short delay
  script_.Then(AnswerFileDialog(dialogs_, QString()));
  QTest::mouseClick(form_.Command2(), Qt::LeftButton);

  // Three dialogs but still one engine call and one message: neither cancel reached the engine,
  // and no hourglass is left over.
  EXPECT_TRUE(script_.Done());
  EXPECT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(engine_log_.size(), 1u);
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(script_.unexpected(), 0);
}

TEST_F(Form1Test, RepairByAccessKeyThenYesCompactsUnderTheHourglass) {
  const QString db = Database(QStringLiteral("kunden.mdb"));
  // Scripted order: the dialog, the repair's success box, the question answered Yes, then the
  // compaction's success box.
  script_.Then(AnswerFileDialog(dialogs_, db));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));
  script_.Then(AnswerMessage(messages_, QMessageBox::Yes));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));

  QTest::keyClick(&form_, Qt::Key_R, Qt::AltModifier);
  for (int i = 0; i < 400 && !script_.Done(); ++i) QTest::qWait(5);

  ASSERT_TRUE(script_.Done());
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[0].text, QStringLiteral("Datenbank erfolgreich repariert!"));
  EXPECT_EQ(messages_[0].icon, QMessageBox::Information);
  EXPECT_FALSE(messages_[0].hourglass);
  EXPECT_EQ(messages_[1].text, QStringLiteral("Soll die Datenbank komprimiert werden?"));
  EXPECT_EQ(messages_[1].title, QStringLiteral("Frage"));
  EXPECT_EQ(messages_[1].icon, QMessageBox::Question);
  EXPECT_EQ(messages_[1].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(messages_[1].default_button, QMessageBox::Yes);
  EXPECT_FALSE(messages_[1].hourglass);
  EXPECT_EQ(messages_[2].text, QStringLiteral("Komprimierung erfolgreich abgeschlossen!"));
  // Unlike the compact button, a compaction chosen through the question runs with the hourglass
  // still on when its message appears.
  EXPECT_TRUE(messages_[2].hourglass);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The nesting shows that both steps worked on the same file, with the repair first.
  EXPECT_EQ(ReadAll(db.toStdString()), "compacted(repaired(original))");
}

TEST_F(Form1Test, FailureShowsTheGeneralErrorAndTheWindowStaysReady) {
  const QString db = Database(QStringLiteral("kunden.mdb"));
  // The engine fails the repair, so the command ends in the general error box.
  fault_ = EngineFault::kRepair;
  script_.Then(AnswerFileDialog(dialogs_, db));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));

  QTest::mouseClick(form_.Command2(), Qt::LeftButton);

  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, QStringLiteral("Fehler bei der Ausführung!"));
  EXPECT_EQ(messages_[0].title, QStringLiteral("Problem"));
  EXPECT_EQ(messages_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(messages_[0].buttons, QMessageBox::Ok);
  EXPECT_TRUE(messages_[0].hourglass);  // as the failed repair left it
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The engine's own error text is kept for inspection, while the user sees only the general
  // message.
  EXPECT_NE(form_.Commands().LastFailure().find("repair failed"), std::string::npos);

  // Clearing the fault and running compact shows that the window still works after a failure.
  fault_ = EngineFault::kNone;
  script_.Then(AnswerFileDialog(dialogs_, db));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));
  QTest::mouseClick(form_.Command1(), Qt::LeftButton);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].text, QStringLiteral("Komprimierung erfolgreich abgeschlossen!"));
  EXPECT_EQ(script_.unexpected(), 0);
}

}  // namespace
}  // namespace gui_test
