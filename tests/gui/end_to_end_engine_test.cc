// The window driving the real engine on copies of Access-written fixtures,
// answered as a user would; mdbtools, an independent reader, confirms that
// the database still holds the same tables and rows afterwards.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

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

const char* const kFixtures[] = {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/testV2003.mdb"};

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// Table name to row count, as mdbtools reads the file.
std::map<std::string, std::string> TablesAndRows(const fs::path& db) {
  std::map<std::string, std::string> result;
  const std::string tables = Run("mdb-tables -1 '" + db.string() + "' 2>&1");
  size_t start = 0;
  while (start < tables.size()) {
    size_t end = tables.find('\n', start);
    if (end == std::string::npos) end = tables.size();
    const std::string table = tables.substr(start, end - start);
    if (!table.empty()) result[table] = Run("mdb-count '" + db.string() + "' '" + table + "' 2>&1");
    start = end + 1;
  }
  return result;
}

// Wipes every index leaf page (type byte 0x04), as a crash in the middle of
// index maintenance might; the rows stay intact, so a repair must bring all
// of them back. Returns how many pages were wiped.
int WipeIndexLeaves(const fs::path& db) {
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t page_size = bytes.size() > 0x14 && bytes[0x14] == 0 ? 2048 : 4096;
  int wiped = 0;
  for (size_t page = 3; (page + 1) * page_size <= bytes.size(); ++page) {
    if (bytes[page * page_size] != 0x04) continue;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page * page_size), page_size, '\0');
    ++wiped;
  }
  file.seekp(0);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return wiped;
}

class EndToEnd : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    db_ = fs::path(dir_.path().toStdString()) / "kunden.mdb";
    fs::copy_file(fs::path(QDL_FIXTURES_DIR) / GetParam(), db_);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::owner_write);
    before_ = TablesAndRows(db_);
    ASSERT_FALSE(before_.empty()) << "mdbtools cannot read the fixture";
    form_.show();
  }

  // After a successful command: only the database is left, with its
  // permissions and with the same tables and rows.
  void ExpectSameDatabase() {
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path().toStdString()), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(db_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TablesAndRows(db_), before_);
  }

  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const SeenMessage& m : messages_) texts.push_back(m.text);
    return texts;
  }

  QTemporaryDir dir_;
  fs::path db_;
  std::map<std::string, std::string> before_;
  int ended_ = 0;
  window::Form1 form_{window::Form1::DefaultEngine(), [this] { ++ended_; }};
  ModalScript script_;
  std::vector<SeenFileDialog> dialogs_;
  std::vector<SeenMessage> messages_;
};

TEST_P(EndToEnd, CompactButtonCompactsTheDatabaseInPlace) {
  script_.Then(AnswerFileDialog(dialogs_, QString::fromStdString(db_.string())));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));

  QTest::mouseClick(form_.Command1(), Qt::LeftButton);

  ASSERT_TRUE(script_.Done());
  EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("Komprimierung erfolgreich abgeschlossen!")})
      << form_.Commands().LastFailure();
  ExpectSameDatabase();
  EXPECT_EQ(ended_, 0);
}

TEST_P(EndToEnd, RepairButtonRepairsADamagedDatabaseThenCompactsOnYes) {
  ASSERT_GT(WipeIndexLeaves(db_), 0);
  script_.Then(AnswerFileDialog(dialogs_, QString::fromStdString(db_.string())));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));
  script_.Then(AnswerMessage(messages_, QMessageBox::Yes));
  script_.Then(AnswerMessage(messages_, QMessageBox::Ok));

  QTest::mouseClick(form_.Command2(), Qt::LeftButton);

  EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("Datenbank erfolgreich repariert!"),
                                           QStringLiteral("Soll die Datenbank komprimiert werden?"),
                                           QStringLiteral("Komprimierung erfolgreich abgeschlossen!")}))
      << form_.Commands().LastFailure();
  ExpectSameDatabase();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EndToEnd, testing::ValuesIn(kFixtures));

}  // namespace
}  // namespace gui_test
