// mdbmaint as a user calls it, the real program on copies of the fixtures:
// help and version, wrong calls, the exit status of every command, output
// that cannot be written, a repair that does not run, compaction in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/reliability/rel_support.h"
#include "tests/support/encrypted_image.h"
#include "tests/tools/run_mdbmaint.h"

namespace clitest {
namespace {

using reltest::ContentOf;
using reltest::FolderEntries;
using reltest::LockHolder;
using reltest::ReadAll;
using reltest::ScratchDir;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One call of mdbmaint and what it must give.
struct CliCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // what standard output holds (a part of it); "" for nothing
  std::string err;  // a part of standard error; "" for nothing
};

void ExpectCall(const CliCase& c) {
  std::string call;
  for (const auto& a : c.args) call += " " + a;
  SCOPED_TRACE("mdbmaint" + call);
  const CliRun r = Mdbmaint(c.args);
  EXPECT_EQ(r.status, c.status) << r.Describe();
  if (c.out.empty())
    EXPECT_EQ(r.out, "") << r.Describe();
  else
    EXPECT_TRUE(Has(r.out, c.out)) << r.Describe();
  if (c.err.empty())
    EXPECT_EQ(r.err, "") << r.Describe();
  else
    EXPECT_TRUE(Has(r.err, c.err)) << r.Describe();
}

// The copies one table of cases works on.
struct Files {
  ScratchDir dir;
  std::string sound = dir.CopyFixture("V2000/testV2000.mdb", "sound.mdb");
  std::string damaged = dir.CopyFixture("V1997/testV1997.mdb", "damaged.mdb");
  // A Jet header, and the catalog's definition (page 2) zeroed: damaged, not foreign.
  std::string catalog_lost = dir.CopyFixture("V2003/testV2003.mdb", "catalog_lost.mdb");
  std::string not_jet = dir.File("text.mdb");
  std::string plain_file = dir.File("plain");
  Files() {
    reltest::SpoilRowCount(damaged);
    std::fstream lost(catalog_lost, std::ios::in | std::ios::out | std::ios::binary);
    lost.seekp(2 * 4096);
    lost << std::string(4096, '\0');
    std::ofstream(not_jet) << "not a database, just some text that is long enough to look at";
    std::ofstream(plain_file) << "x";
  }
};

TEST(MdbmaintCli, HelpVersionAndExitStatuses) {
  Files f;
  const std::string usage_start = "usage: mdbmaint ";
  const CliCase cases[] = {
      // Help on standard output, for the program and after any command.
      {{"--help"}, 0, usage_start, ""},
      {{"-h"}, 0, usage_start, ""},
      {{"check", "--help"}, 0, usage_start, ""},
      {{"compact", "-h"}, 0, usage_start, ""},
      {{"--version"}, 0, std::string("mdbmaint ") + QDL_PROJECT_VERSION + "\n", ""},
      // Wrong calls: the usage on standard error.
      {{}, 2, "", usage_start},
      {{"frobnicate"}, 2, "", usage_start},
      {{"check"}, 2, "", "usage: mdbmaint check"},
      {{"check", "--threads", "0", f.sound}, 2, "", "--threads takes a number"},
      {{"check", f.sound, f.sound}, 2, "", "usage: mdbmaint check"},
      {{"tables"}, 2, "", "usage: mdbmaint tables"},
      {{"dump"}, 2, "", "usage: mdbmaint dump"},
      {{"compact", f.sound}, 2, "", "usage: mdbmaint compact"},
      {{"compact", "--in-place"}, 2, "", "usage: mdbmaint compact"},
      {{"compact", "--decrypt", "--encrypt", f.sound, f.dir.File("copy.mdb")}, 2, "", "not both"},
      {{"compact", "--shred", f.sound, f.dir.File("copy.mdb")}, 2, "", "unknown option --shred"},
      {{"compact", "--encrypt", f.sound}, 2, "", "usage: mdbmaint compact [--decrypt | --encrypt]"},
      {{"repair", f.sound, f.sound}, 2, "", "usage: mdbmaint repair"},
      // FILE missing or no Jet database.
      {{"check", f.dir.File("missing.mdb")}, 2, "", "missing.mdb"},
      {{"check", f.not_jet}, 2, "", "text.mdb"},
      {{"check", qdltest::FixturePath("V2007/db2007-enc.accdb")}, 2, "", "db2007-enc.accdb: an ACE database (.accdb) encrypted with Office's document encryption; not supported"},
      {{"tables", f.dir.path()}, 2, "", "not a regular file"},
      {{"dump", f.sound, "NoSuchTable"}, 2, "", "NoSuchTable"},
      {{"compact", f.sound, f.damaged}, 2, "", "already exists"},
      {{"repair", f.dir.File("missing.mdb")}, 2, "", "The file was not changed."},
      // Sound and damaged.
      {{"check", f.sound}, 0, "", "0 defects"},
      {{"check", f.damaged}, 1, "row count", "1 defects"},
      // A database whose catalog cannot be read is damaged, whichever command meets it.
      {{"check", f.catalog_lost}, 1, "", "page 2"},
      {{"tables", f.catalog_lost}, 1, "", "page 2"},
      {{"dump", f.catalog_lost}, 1, "", "page 2"},
      {{"tables", f.sound}, 0, "Table1\n", ""},
      // --columns: each column with its type; one the engine does not know by its code.
      {{"tables", "--columns", qdltest::FixturePath("V2007/unsupportedFieldsTestV2007.accdb")}, 0,
       "Test\n  ID: Long (type 4)\n  UnknownVar: type 70, read as the bytes stored\n"
       "  UnknownFix: type 71, read as the bytes stored\n  UnknownComplex: Complex (type 18)\n", ""},
      {{"tables", "--columns", f.catalog_lost}, 1, "", "page 2"},
      // The system refuses: a destination below a plain file.
      {{"compact", f.sound, f.plain_file + "/copy.mdb"}, 4, "", "plain/copy.mdb"},
  };
  for (const CliCase& c : cases) ExpectCall(c);
}

// --code-page: a Jet 3 file whose header names 1252 holds Chinese text in
// GBK; read in 936 it is the text, read in another code page it is other
// characters or damage (named down to the cell); never on Jet 4.
TEST(MdbmaintCli, CodePageReadsJet3TextInTheCodePageGiven) {
  ScratchDir dir;
  const std::string gbk = dir.CopyFixture("realworld/02_charsetGBK.mdb", "gbk.mdb");
  const std::string jet4 = dir.CopyFixture("V2000/testV2000.mdb", "jet4.mdb");
  const CliCase cases[] = {
      {{"dump", "--code-page", "936", gbk, "table1"}, 0, "\"field1\": \"GBK\u7f16\u7801\"", ""},
      {{"dump", gbk, "table1"}, 0, "\"field1\": \"GBK\u00b1\u00e0\u00c2\u00eb\"", ""},  // as the header says
      {{"dump", "--code-page", "1251", gbk, "table1"}, 0, "\"GBK\u00b1\u0430\u0412\u043b\"", ""},
      {{"tables", "--code-page", "936", gbk}, 0, "MSysObjects\n", ""},
      // Keys of text in 936 are not built: compared by row pointer, with a note.
      {{"check", "--code-page", "936", gbk}, 0, "", "0 defects"},
      {{"check", "--json", "--code-page", "936", gbk}, 0, "\"sound\": true", ""},
      // Not text of 932: damage, naming the table, row and column.
      {{"dump", "--code-page", "932", gbk, "table1"}, 1, "",
       "table \"table1\": page 32 row 0: column \"field1\": text in code page 932 ends inside a character (byte EB at offset 6)"},
      {{"check", "--code-page", "932", gbk}, 1, "column \"field1\": text in code page 932 ends inside a character", "1 defects"},
      // Jet 4 text is Unicode.
      {{"dump", "--code-page", "936", jet4}, 2, "", "a Jet 4 database stores its text as Unicode"},
      {{"tables", "--code-page", "936", jet4}, 2, "", "a Jet 4 database stores its text as Unicode"},
      {{"check", "--code-page", "936", jet4}, 2, "", "a Jet 4 database stores its text as Unicode"},
      // Code pages the engine does not read text in.
      {{"dump", "--code-page", "937", gbk}, 2, "", "--code-page 937: not a code page the engine reads text in (874, 932, 936"},
      {{"tables", "--code-page", "0", gbk}, 2, "", "usage: mdbmaint tables"},
      {{"check", "--code-page", "-936", gbk}, 2, "", "usage: mdbmaint check"},
      {{"dump", "--code-page", "65536", gbk}, 2, "", "usage: mdbmaint dump"},
      {{"dump", "--code-page"}, 2, "", "--code-page needs a number"},
  };
  for (const CliCase& c : cases) ExpectCall(c);
}

// The usage and the manual page state the same exit statuses.
TEST(MdbmaintCli, ManualPageStatesTheExitStatusesOfTheUsage) {
  std::ifstream page(MDBMAINT_MANPAGE);
  ASSERT_TRUE(page) << MDBMAINT_MANPAGE;
  std::stringstream text;
  text << page.rdbuf();
  const std::string man = text.str();
  EXPECT_TRUE(Has(man, ".TH MDBMAINT 1")) << "not a manual page of section 1";
  EXPECT_TRUE(Has(man, std::string("mdbmaint ") + QDL_PROJECT_VERSION)) << "the page does not carry the version";
  const std::string exit_section = man.substr(man.find(".SH EXIT STATUS"));
  const std::string usage = Mdbmaint({"--help"}).out;
  const std::string usage_exit = usage.substr(usage.find("Exit status"));
  for (int status = 0; status <= 9; ++status) {
    const std::string in_usage = "\n  " + std::to_string(status) + "  ";
    const std::string in_man = ".TP\n.B " + std::to_string(status) + "\n";
    EXPECT_EQ(Has(usage_exit, in_usage), Has(exit_section.substr(0, exit_section.find(".SH FILES")), in_man))
        << "exit status " << status << " is in one of usage and manual page only";
  }
  EXPECT_TRUE(Has(usage_exit, "\n  5  ")) << usage;
}

// A report, dump or list that does not reach standard output (here a full
// disk) is an error of its own, never taken for a report that was read.
TEST(MdbmaintCli, OutputThatCannotBeWrittenIsAnErrorOfItsOwn) {
  Files f;
  const std::vector<std::vector<std::string>> calls = {
      {"check", f.damaged}, {"check", "--json", f.sound}, {"check", "--json", f.damaged}, {"dump", f.sound},
      {"tables", f.sound},  {"repair", f.sound},          {"--help"},                     {"--version"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const CliRun r = Mdbmaint(args, {.stdout_full = true});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_TRUE(Has(r.err, "could not be written to standard output: No space left on device")) << r.Describe();
  }
  // The text report of a sound database has no line for standard output:
  // nothing is lost, and the empty report says what is true.
  const CliRun sound = Mdbmaint({"check", f.sound}, {.stdout_full = true});
  EXPECT_EQ(sound.status, 0) << sound.Describe();

  // A repair whose report is lost still says that the database was repaired.
  const std::vector<uint8_t> damaged = ReadAll(f.damaged);
  const CliRun r = Mdbmaint({"repair", f.damaged}, {.stdout_full = true});
  EXPECT_EQ(r.status, 5) << r.Describe();
  EXPECT_TRUE(Has(r.err, "The database was repaired")) << r.Describe();
  EXPECT_NE(ReadAll(f.damaged), damaged);
  EXPECT_TRUE(reltest::CheckSound(f.damaged).ok());
}

// A repair that does not run prints the error and that the file was not
// changed, and no report of a check that never ran.
TEST(MdbmaintCli, RepairThatDoesNotRunPrintsNoReport) {
  Files f;
  const std::vector<uint8_t> before = ReadAll(f.damaged);
  struct Case {
    const char* what;
    std::string file;
    int status;
    std::string error;
  };
  LockHolder other_program(f.damaged);
  ASSERT_TRUE(other_program.holding());
  const Case cases[] = {
      {"in use", f.damaged, 3, "the database is open in another program"},
      {"missing", f.dir.File("missing.mdb"), 2, "No such file"},
      {"a folder", f.dir.path(), 2, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun r = Mdbmaint({"repair", c.file});
    EXPECT_EQ(r.status, c.status) << r.Describe();
    EXPECT_EQ(r.out, "") << r.Describe();
    EXPECT_TRUE(Has(r.err, c.error)) << r.Describe();
    EXPECT_TRUE(r.err.ends_with("The file was not changed.\n")) << r.Describe();
    EXPECT_FALSE(Has(r.err + r.out, "Found 0")) << r.Describe();
  }
  EXPECT_EQ(ReadAll(f.damaged), before);
}

uint32_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// compact --in-place: the database itself becomes its compacted, checked
// copy with the same rows and permissions; nothing is left beside it.
TEST(MdbmaintCli, CompactInPlaceReplacesTheDatabaseWithItsVerifiedCopy) {
  ScratchDir dir;
  // Deleted rows leave room that compaction gives back.
  const std::string db = dir.CopyFixture("V1997/delTestV1997.mdb", "kunden.mdb");
  ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
  std::string content;
  ASSERT_TRUE(ContentOf(db, &content).ok());
  const std::vector<uint8_t> before = ReadAll(db);

  const CliRun r = Mdbmaint({"compact", "--in-place", db});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_LT(ReadAll(db).size(), before.size()) << "not compacted";
  EXPECT_TRUE(reltest::CheckSound(db).ok());
  std::string after;
  ASSERT_TRUE(ContentOf(db, &after).ok());
  EXPECT_EQ(after, content);
  EXPECT_EQ(ModeOf(db), 0640u);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});

  // Through a symbolic link the file it names is compacted, and the link stays.
  const std::string again = dir.CopyFixture("V1997/delTestV1997.mdb", "zwei.mdb");
  std::filesystem::create_symlink(again, dir.File("link.mdb"));
  const CliRun linked = Mdbmaint({"compact", "--in-place", dir.File("link.mdb")});
  EXPECT_EQ(linked.status, 0) << linked.Describe();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.mdb")));
  EXPECT_LT(ReadAll(again).size(), before.size()) << "not compacted";
}

// An encrypted database's copy stays encrypted with its key; --decrypt
// writes it in the clear, --encrypt with a fresh key, also in place; every
// copy reads as the original.
TEST(MdbmaintCli, CompactKeepsRemovesOrRenewsTheEncryption) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture("realworld/51_db97-enc.mdb", "kunden.mdb");
  std::string content;
  ASSERT_TRUE(ContentOf(db, &content).ok());
  const uint32_t key = qdltest::StoredKeyOf(ReadAll(db));
  ASSERT_NE(key, 0u);
  auto expect_copy = [&](const std::string& file, const std::string& what) -> uint32_t {
    SCOPED_TRACE(what);
    EXPECT_TRUE(reltest::CheckSound(file).ok());
    std::string now;
    EXPECT_TRUE(ContentOf(file, &now).ok());
    EXPECT_EQ(now, content);
    return qdltest::StoredKeyOf(ReadAll(file));
  };
  CliRun r = Mdbmaint({"compact", db, dir.File("kept.mdb")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(expect_copy(dir.File("kept.mdb"), "kept"), key);
  r = Mdbmaint({"compact", "--decrypt", db, dir.File("clear.mdb")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(expect_copy(dir.File("clear.mdb"), "--decrypt"), 0u);
  r = Mdbmaint({"compact", "--encrypt", db, dir.File("rekeyed.mdb")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  const uint32_t fresh = expect_copy(dir.File("rekeyed.mdb"), "--encrypt");
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, key);

  r = Mdbmaint({"compact", "--in-place", "--decrypt", db});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(expect_copy(db, "--in-place --decrypt"), 0u);
  r = Mdbmaint({"compact", "--encrypt", "--in-place", db});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(expect_copy(db, "--encrypt --in-place"), 0u);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(MdbmaintCli, CompactInPlaceIsRefusedWhileTheDatabaseIsInUse) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture("V1997/delTestV1997.mdb", "kunden.mdb");
  const std::string ldb = dir.File("kunden.ldb");
  std::ofstream(ldb) << "";
  const std::vector<uint8_t> before = ReadAll(db);
  for (const std::string& held : {db, ldb}) {
    SCOPED_TRACE("held: " + held);
    LockHolder other_program(held);
    ASSERT_TRUE(other_program.holding());
    const CliRun r = Mdbmaint({"compact", "--in-place", db});
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_TRUE(Has(r.err, "open in another program")) << r.Describe();
    EXPECT_TRUE(r.err.ends_with("The file was not changed.\n")) << r.Describe();
    EXPECT_EQ(ReadAll(db), before);
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"kunden.ldb", "kunden.mdb"}));
  }
}

// A damaged database is not compacted in place (compaction verifies its
// copy); repair is the command for it.
TEST(MdbmaintCli, CompactInPlaceLeavesADamagedDatabaseAlone) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture("V2000/testV2000.mdb", "kunden.mdb");
  // The first page of the catalog's definition gone: no table can be read.
  reltest::TablePage t = reltest::FirstUserTable(db);
  qdltest::WriteAt(db, uint64_t{2} * t.page_size, std::vector<uint8_t>(t.page_size, 0));
  const std::vector<uint8_t> before = ReadAll(db);
  const CliRun r = Mdbmaint({"compact", "--in-place", db});
  EXPECT_NE(r.status, 0) << r.Describe();
  EXPECT_TRUE(r.err.ends_with("The file was not changed.\n")) << r.Describe();
  EXPECT_EQ(ReadAll(db), before);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
}

// Standard error that is no terminal gets no progress, and on a terminal
// any line drawn is taken away before the end: what remains is what the
// command says without a terminal.
TEST(MdbmaintCli, ProgressOnlyOnATerminalAndClearedAtTheEnd) {
  Files f;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", f.sound}, {"compact", f.sound, f.dir.File("copy.mdb")},
        {"repair", f.damaged}}) {
    SCOPED_TRACE(args[0]);
    const CliRun piped = Mdbmaint(args);
    EXPECT_FALSE(Has(piped.err, "\r") || Has(piped.err, "\x1b")) << piped.Describe();
    std::filesystem::remove(f.dir.File("copy.mdb"));
    const CliRun on_terminal = Mdbmaint(args, {.stderr_terminal = true});
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.Describe();
    const size_t last_line = on_terminal.err.rfind("\x1b[K");
    if (last_line != std::string::npos) {
      EXPECT_EQ(on_terminal.err.substr(on_terminal.err.rfind('\r', last_line), 4), "\r\x1b[K") << "not cleared";
    }
    std::filesystem::remove(f.dir.File("copy.mdb"));
  }
}

}  // namespace
}  // namespace clitest
