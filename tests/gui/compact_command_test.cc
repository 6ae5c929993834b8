// Komprimieren against scripted seams and real files in a temporary folder.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "command_rig.h"

namespace gui_test {
namespace {

namespace fs = std::filesystem;

// The expected conversation has five parts: the five dialog steps, the engine made on first use,
// one compaction into the $$$ copy beside the database, a run of file operations, and the success
// message. The file operations must hold the durable replace in order and contain no Delete.
// Afterwards only the compacted database is left.
TEST(CompactCommand, CompactsInPlaceWithTheStepsInOrder) {
  CommandRig rig;
  rig.dialog.answers = {rig.Database("kunden.mdb")};

  rig.commands.Komprimieren();

  EXPECT_EQ(Conversation(rig.log),
            Join({SelectionSteps(),
                  {"engine created", "engine Compact <dir>/kunden.mdb -> <dir>/kunden.$$$", "<files>",
                   kCompactionDone}}));
  EXPECT_TRUE(IsSubsequence(DurableReplace("kunden.mdb", "kunden.$$$"), FileOperations(rig.log)))
      << testing::PrintToString(FileOperations(rig.log));
  for (const std::string& op : FileOperations(rig.log)) EXPECT_FALSE(op.starts_with("Delete")) << op;
  EXPECT_EQ(rig.Disk("kunden.mdb"), "compacted(original)");
  EXPECT_EQ(rig.Disk("kunden.$$$"), "<none>");
  EXPECT_TRUE(rig.commands.LastFailure().empty());
}

// An empty answer stands for cancel. The log then holds nothing but the dialog steps: no message,
// no engine factory call.
TEST(CompactCommand, CancelledDialogEndsWithoutMessageOrEngine) {
  CommandRig rig;
  rig.dialog.answers = {QString()};

  rig.commands.Komprimieren();

  EXPECT_EQ(rig.log, SelectionSteps());
  EXPECT_FALSE(rig.engine.created());
}

// The temporary file lies beside the database, named from its folder and
// base name, whatever dots the names hold; success leaves only the database.
TEST(CompactCommand, TemporaryNameForEveryKindOfName) {
  struct Case {
    std::string database;
    std::string temporary;
  };
  // Each case pairs a database name with its expected copy. The last extension is swapped for $$$,
  // or $$$ is appended when there is none. A dot in a folder name is not taken for an extension,
  // so db.alt/kunden gives db.alt/kunden.$$$ rather than db.$$$.
  const Case cases[] = {
      {"kunden.mdb", "kunden.$$$"},
      {"archiv.2007.mdb", "archiv.2007.$$$"},
      {"kunden", "kunden.$$$"},                // no extension: appended
      {"db.alt/kunden", "db.alt/kunden.$$$"},  // dot only in the folder name
      {"KUNDEN.MDB", "KUNDEN.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    // A fresh rig per case gives each case its own temporary folder, so the directory count below
    // sees only this case's files.
    CommandRig rig;
    rig.dialog.answers = {rig.Database(c.database)};

    rig.commands.Komprimieren();

    ASSERT_EQ(rig.log.back(), kCompactionDone) << rig.commands.LastFailure();
    // Index 5 is "engine created" after the five selection steps, so the compaction entry must be
    // at size()+1, that is 6.
    EXPECT_EQ(rig.log[SelectionSteps().size() + 1],
              "engine Compact <dir>/" + c.database + " -> <dir>/" + c.temporary);
    EXPECT_EQ(rig.Disk(c.database), "compacted(original)");
    const fs::path folder = fs::path(rig.Path(c.database)).parent_path();
    // The folder of the database, such as db.alt, must hold exactly one entry, so no copy is left
    // there.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "temporary file left";
  }
}

// Whatever fails, and however it fails, the user sees the one general error
// message, and the database's name still holds a complete database.
TEST(CompactCommand, FailureAtEveryStepShowsTheGeneralErrorAndKeepsADatabase) {
  struct Case {
    const char* step;
    std::function<void(CommandRig&)> inject;
    std::string failing_entry;  // the log entry right before the error message
    std::string database;       // afterwards
    std::string temporary;
  };
  // The content the fake engine writes into the copy when the database holds "original".
  const std::string copy = "compacted(original)";
  // Each case gives the fault to inject, the log entry right before the error message, and the
  // expected content of the database and the copy afterwards. Faults up to the compaction leave no
  // copy. Faults after it and up to the rename leave the original plus the copy. From SyncDir on
  // the rename has happened, so the database holds the compacted content and no copy remains.
  const Case cases[] = {
      {"dialog", [](CommandRig& r) { r.dialog.fail_on_show = true; }, "dialog Action=1", "original", "<none>"},
      {"engine object", [](CommandRig& r) { r.fault = EngineFault::kCreate; }, "engine created", "original",
       "<none>"},
      {"CompactDatabase", [](CommandRig& r) { r.fault = EngineFault::kCompact; },
       "engine Compact <dir>/kunden.mdb -> <dir>/kunden.$$$", "original", "<none>"},
      {"out of memory", [](CommandRig& r) { r.fault = EngineFault::kCompactOutOfMemory; },
       "engine Compact <dir>/kunden.mdb -> <dir>/kunden.$$$", "original", "<none>"},
      {"non-standard exception", [](CommandRig& r) { r.fault = EngineFault::kCompactNonStandard; },
       "engine Compact <dir>/kunden.mdb -> <dir>/kunden.$$$", "original", "<none>"},
      {"resolving the database", [](CommandRig& r) { r.env.FailOn("ResolveLinks"); },
       "ResolveLinks <dir>/kunden.mdb", "original", copy},
      {"Stat of the database", [](CommandRig& r) { r.env.FailOn("Stat", "kunden.mdb"); },
       "Stat <dir>/kunden.mdb", "original", copy},
      {"opening the copy", [](CommandRig& r) { r.env.FailOn("OpenForWrite", "kunden.$$$"); },
       "OpenForWrite <dir>/kunden.$$$", "original", copy},
      {"Sync", [](CommandRig& r) { r.env.FailOn("Sync"); }, "Sync <dir>/kunden.$$$", "original", copy},
      {"closing the copy", [](CommandRig& r) { r.env.FailOn("Close", "kunden.$$$"); }, "Close <dir>/kunden.$$$",
       "original", copy},
      {"CopyOwnershipAndMode", [](CommandRig& r) { r.env.FailOn("CopyOwnershipAndMode"); },
       "CopyOwnershipAndMode <dir>/kunden.$$$", "original", copy},
      {"Rename", [](CommandRig& r) { r.env.FailOn("Rename"); }, "Rename <dir>/kunden.$$$ -> <dir>/kunden.mdb",
       "original", copy},
      {"SyncDir", [](CommandRig& r) { r.env.FailOn("SyncDir"); }, "SyncDir <dir>", copy, "<none>"},
      {"success message", [](CommandRig& r) { r.messages.fail_on_text = QStringLiteral("Komprimierung erfolgreich abgeschlossen!"); },
       kCompactionDone, copy, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    CommandRig rig;
    rig.dialog.answers = {rig.Database("kunden.mdb")};
    c.inject(rig);

    rig.commands.Komprimieren();

    // At least two entries are needed before indexing size()-2 below.
    ASSERT_GE(rig.log.size(), 2u);
    EXPECT_EQ(rig.log.back(), kGeneralError);
    EXPECT_EQ(rig.log[rig.log.size() - 2], c.failing_entry);
    // The general error appears only once, even when the success message itself throws.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), kGeneralError), 1);
    EXPECT_FALSE(rig.commands.LastFailure().empty());
    EXPECT_EQ(rig.Disk("kunden.mdb"), c.database);
    EXPECT_EQ(rig.Disk("kunden.$$$"), c.temporary);

    // Nothing is carried over: the next press on another database works.
    rig.fault = EngineFault::kNone;
    // Empty arguments switch the file-layer fault off, since the following run must end in
    // success.
    rig.env.FailOn("", "");
    rig.dialog.fail_on_show = false;
    // A new database name is used, so a kunden.$$$ left by some cases cannot block the second
    // compaction.
    rig.dialog.answers = {rig.Database("other.mdb")};
    rig.commands.Komprimieren();
    EXPECT_EQ(rig.log.back(), kCompactionDone) << rig.commands.LastFailure();
    EXPECT_EQ(rig.Disk("other.mdb"), copy);
  }
}

TEST(CompactCommand, NameTooLongForTheSplitShowsTheGeneralError) {
  CommandRig rig;
  // The 32800-character name is never created on disk. It must fail right after the dialog, before
  // any engine is made.
  rig.dialog.answers = {rig.Name(std::string(32800, 'a') + ".mdb")};

  rig.commands.Komprimieren();

  EXPECT_EQ(rig.log, Join({SelectionSteps(), {kGeneralError}}));
  EXPECT_FALSE(rig.engine.created());
}

// A copy left by an earlier failure is neither removed nor overwritten; the
// engine refuses the existing destination and the user sees the error.
TEST(CompactCommand, LeftoverTemporaryFileIsLeftAlone) {
  CommandRig rig;
  rig.dialog.answers = {rig.Database("kunden.mdb")};
  // The file sits where the engine will write, and the fake engine throws on an existing
  // destination.
  WriteAll(rig.Path("kunden.$$$"), "left over");

  rig.commands.Komprimieren();

  EXPECT_EQ(rig.log.back(), kGeneralError);
  EXPECT_EQ(rig.Disk("kunden.mdb"), "original");
  EXPECT_EQ(rig.Disk("kunden.$$$"), "left over");
}

TEST(CompactCommand, ReplacedDatabaseKeepsItsPermissionBits) {
  CommandRig rig;
  rig.dialog.answers = {rig.Database("kunden.mdb")};
  // 0604 is an unusual mode, so finding it on the replaced file shows the mode was carried over to
  // the copy.
  ASSERT_EQ(::chmod(rig.Path("kunden.mdb").c_str(), 0604), 0);

  rig.commands.Komprimieren();

  struct stat st {};
  ASSERT_EQ(::stat(rig.Path("kunden.mdb").c_str(), &st), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(rig.Disk("kunden.mdb"), "compacted(original)");
}

// Through a symbolic link the file it leads to is compacted, its copy made
// beside it, and the link stays a link.
TEST(CompactCommand, LinkStaysALinkAndItsTargetIsReplaced) {
  CommandRig rig;
  rig.Database("daten/kunden.mdb");
  fs::create_symlink(rig.Path("daten/kunden.mdb"), rig.Path("link.mdb"));
  rig.dialog.answers = {rig.Name("link.mdb")};

  rig.commands.Komprimieren();

  ASSERT_EQ(rig.log.back(), kCompactionDone) << rig.commands.LastFailure();
  // The engine gets the link name as its source, but the destination is built from the resolved
  // target, inside daten.
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                      "engine Compact <dir>/link.mdb -> <dir>/daten/kunden.$$$"),
            rig.log.end());
  EXPECT_TRUE(fs::is_symlink(rig.Path("link.mdb")));
  EXPECT_EQ(rig.Disk("daten/kunden.mdb"), "compacted(original)");
  EXPECT_EQ(rig.Disk("daten/kunden.$$$"), "<none>");
  // No copy may appear beside the link either.
  EXPECT_EQ(rig.Disk("link.$$$"), "<none>");
}

TEST(CompactCommand, EngineObjectIsMadeOnceAtTheFirstEngineCall) {
  CommandRig rig;
  // Three answers serve three presses: a cancel, then a.mdb for compaction, then b.mdb for repair.
  rig.dialog.answers = {QString(), rig.Database("a.mdb"), rig.Database("b.mdb")};

  rig.commands.Komprimieren();  // cancelled: no engine yet
  EXPECT_FALSE(rig.engine.created());
  rig.commands.Komprimieren();
  rig.commands.Reparieren();

  // Both commands share the rig's engine slot, so the factory runs once across Komprimieren and
  // Reparieren.
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "engine created"), 1);
}

}  // namespace
}  // namespace gui_test
