// The window driving the real engine on a copy of an Access-written fixture:
// compact, then repair with compaction, answered as a user would.
//
// Registered only with -DQDL_GUI_END_TO_END=ON, until the engine can compact
// and repair (it answers NotSupported for now).
#include <filesystem>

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

TEST(EndToEnd, CompactsAndRepairsACopyOfARealDatabase) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/testV2003.mdb"}) {
    SCOPED_TRACE(fixture);
    QTemporaryDir dir;
    const fs::path db = fs::path(dir.path().toStdString()) / "kunden.mdb";
    fs::copy_file(fs::path(QDL_FIXTURES_DIR) / fixture, db);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);

    int ended = 0;
    window::Form1 form(window::Form1::DefaultEngine(), [&] { ++ended; });
    form.show();
    ModalScript script;
    std::vector<SeenFileDialog> dialogs;
    std::vector<SeenMessage> messages;

    script.Then(AnswerFileDialog(dialogs, QString::fromStdString(db.string())));
    script.Then(AnswerMessage(messages, QMessageBox::Ok));
    QTest::mouseClick(form.Command1(), Qt::LeftButton);

    script.Then(AnswerFileDialog(dialogs, QString::fromStdString(db.string())));
    script.Then(AnswerMessage(messages, QMessageBox::Ok));
    script.Then(AnswerMessage(messages, QMessageBox::Yes));
    script.Then(AnswerMessage(messages, QMessageBox::Ok));
    QTest::mouseClick(form.Command2(), Qt::LeftButton);

    ASSERT_TRUE(script.Done()) << form.Commands().LastFailure();
    std::vector<QString> texts;
    for (const SeenMessage& m : messages) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("Komprimierung erfolgreich abgeschlossen!"),
                                           QStringLiteral("Datenbank erfolgreich repariert!"),
                                           QStringLiteral("Soll die Datenbank komprimiert werden?"),
                                           QStringLiteral("Komprimierung erfolgreich abgeschlossen!")}))
        << form.Commands().LastFailure();
    // Only the database is left, still a Jet file, with its permissions.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path().toStdString()), fs::directory_iterator()), 1);
    const std::string head = ReadAll(db.string()).substr(0, 20);
    EXPECT_EQ(head.substr(4, 15), std::string("Standard Jet DB"));
    EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ended, 0);
  }
}

}  // namespace
}  // namespace gui_test
