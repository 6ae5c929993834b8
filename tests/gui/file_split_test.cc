/*
 * Checks fileSplit, which breaks a file name into folder, base name and extension, against tables
 * where both "\" and "/" end a folder. Each case seeds the three outputs with marker values, so it
 * also shows which outputs fileSplit writes and which it leaves alone. A separate test fixes the
 * length at which it throws std::overflow_error.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "maintenance/file_split.h"

namespace {

using maintenance::fileSplit;

// Seeded into ext before each call. A case that expects it back proves ext was not assigned, which
// in these tables happens only when the input has neither a separator nor a dot.
constexpr const char* kUntouched = "<caller's value>";

struct SplitCase {
  const char* s;
  const char* path;
  const char* file;
  const char* ext;  // kUntouched: fileSplit leaves what the caller had
};

class FileSplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(FileSplitTable, SplitsIntoFolderBaseNameAndExtension) {
  const SplitCase& c = GetParam();
  // path and file also start as markers; since no case expects them back, the tables show both are
  // written in every case.
  QString path = QStringLiteral("<path>"), file = QStringLiteral("<file>"), ext = QString::fromUtf8(kUntouched);
  const QString s = QString::fromUtf8(c.s);

  fileSplit(s, path, file, ext);

  EXPECT_EQ(path.toStdString(), c.path);
  EXPECT_EQ(file.toStdString(), c.file);
  EXPECT_EQ(ext.toStdString(), c.ext);
}

// With no separator the whole name goes to path and file stays empty: "kunden.mdb" gives path
// "kunden", file "" and ext "mdb". A separator without a dot, as in "C:\\Daten.alt\\kunden", sets
// ext to "".
INSTANTIATE_TEST_SUITE_P(
    Backslash, FileSplitTable,
    testing::Values(SplitCase{"C:\\Daten\\kunden.mdb", "C:\\Daten\\", "kunden", "mdb"},
                    SplitCase{"C:\\Daten\\archiv.2007.mdb", "C:\\Daten\\", "archiv.2007", "mdb"},
                    SplitCase{"C:\\Daten.alt\\kunden", "C:\\Daten.alt\\", "kunden", ""},
                    SplitCase{"C:\\Daten\\kunden.", "C:\\Daten\\", "kunden", ""},
                    SplitCase{"C:\\Daten\\.mdb", "C:\\Daten\\", "", "mdb"},
                    SplitCase{"kunden.mdb", "kunden", "", "mdb"},
                    SplitCase{"kunden", "kunden", "", kUntouched},
                    SplitCase{"", "", "", kUntouched}));

// "/" is a folder separator just like "\": a dot in a folder name is never
// the extension, so the temporary file stays in the database's folder.
INSTANTIATE_TEST_SUITE_P(
    Slash, FileSplitTable,
    testing::Values(SplitCase{"/data/db.alt/kunden", "/data/db.alt/", "kunden", ""},
                    SplitCase{"/data/kunden.mdb", "/data/", "kunden", "mdb"},
                    SplitCase{"/data/archiv.2007.mdb", "/data/", "archiv.2007", "mdb"},
                    SplitCase{"/data/.mdb", "/data/", "", "mdb"},
                    SplitCase{"C:/Daten\\sub.d/kunden.mdb", "C:/Daten\\sub.d/", "kunden", "mdb"},
                    SplitCase{"C:\\Daten/kunden", "C:\\Daten/", "kunden", ""},
                    SplitCase{"/", "/", "", ""}));

TEST(FileSplit, PositionsAreSixteenBit) {
  QString path, file, ext;
  // 32763 'a's plus ".mdb" make 32767, the largest signed 16-bit value; with no separator, path
  // receives the 32763 'a's.
  const QString longest = QString(32763, u'a') + QStringLiteral(".mdb");  // 32767 characters
  ASSERT_EQ(longest.size(), 32767);
  fileSplit(longest, path, file, ext);
  EXPECT_EQ(path.size(), 32763);
  EXPECT_EQ(ext, QStringLiteral("mdb"));

  // One more character (32768), or a name of 40003 characters, is past that range and throws.
  EXPECT_THROW(fileSplit(longest + u'b', path, file, ext), std::overflow_error);
  EXPECT_THROW(fileSplit(QStringLiteral("C:\\") + QString(40000, u'a'), path, file, ext), std::overflow_error);
}

}  // namespace
