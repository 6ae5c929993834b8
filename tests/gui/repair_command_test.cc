// Reparieren against scripted seams and real files in a temporary folder.
#include <functional>

#include <gtest/gtest.h>

#include "command_rig.h"

namespace gui_test {
namespace {

using platform::MessageAnswer;

TEST(RepairCommand, YesRepairsThenCompactsUnderTheHourglass) {
  CommandRig rig;
  // The dialog answer is the database path, and the one message answer is Yes, for the question
  // after the repair.
  rig.dialog.answers = {rig.Database("kunden.mdb")};
  rig.messages.answers = {MessageAnswer::kYes};

  rig.commands.Reparieren();

  EXPECT_EQ(Conversation(rig.log),
            Join({SelectionSteps(),
                  {"pointer hourglass", "engine created", "engine Repair <dir>/kunden.mdb", "pointer default",
                   kRepairDone, kQuestion, "answer Yes", "pointer hourglass",
                   "engine Compact <dir>/kunden.mdb -> <dir>/kunden.$$$", "<files>", kCompactionDone,
                   "pointer default"}}));
  EXPECT_TRUE(IsSubsequence(DurableReplace("kunden.mdb", "kunden.$$$"), FileOperations(rig.log)));
  // The nesting shows the order on disk: repair first, then compaction of the repaired file. The
  // temporary is gone afterwards.
  EXPECT_EQ(rig.Disk("kunden.mdb"), "compacted(repaired(original))");
  EXPECT_EQ(rig.Disk("kunden.$$$"), "<none>");
}

TEST(RepairCommand, NoLeavesTheRepairedFileUncompacted) {
  CommandRig rig;
  rig.dialog.answers = {rig.Database("kunden.mdb")};
  rig.messages.answers = {MessageAnswer::kNo};

  rig.commands.Reparieren();

  // The raw log is compared, so no file operation may appear. After "answer No", only the pointer
  // reset follows.
  EXPECT_EQ(rig.log, Join({SelectionSteps(),
                           {"pointer hourglass", "engine created", "engine Repair <dir>/kunden.mdb", "pointer default",
                            kRepairDone, kQuestion, "answer No", "pointer default"}}));
  EXPECT_EQ(rig.Disk("kunden.mdb"), "repaired(original)");
  EXPECT_EQ(rig.Disk("kunden.$$$"), "<none>");
}

TEST(RepairCommand, CancelledDialogOnlySetsTheDefaultPointer) {
  CommandRig rig;
  // An empty selection ends the command after the selection steps, and the engine is never
  // created.
  rig.dialog.answers = {QString()};

  rig.commands.Reparieren();

  EXPECT_EQ(rig.log, Join({SelectionSteps(), {"pointer default"}}));
  EXPECT_FALSE(rig.engine.created());
}

// The general error message stands with the pointer as the failing step left
// it; only then the default pointer returns. A repair failure never leads to
// the question.
TEST(RepairCommand, FailureAtEveryStepShowsTheGeneralErrorThenTheDefaultPointer) {
  // failing_entry is the log entry just before the general error, and pointer_during_message is
  // the last pointer set before it. asked tells whether the question was shown. database and
  // temporary are the expected disk contents.
  struct Case {
    const char* step;
    std::function<void(CommandRig&)> inject;
    std::string failing_entry;
    std::string pointer_during_message;
    bool asked;
    std::string database;
    std::string temporary;
  };
  const std::string repaired = "repaired(original)";
  const std::string copy = "compacted(repaired(original))";
  // For example, a failed Rename leaves the database repaired and the copy in kunden.$$$. A failed
  // SyncDir comes after the rename, so the database already holds the copy and the temporary is
  // gone.
  const Case cases[] = {
      {"dialog", [](CommandRig& r) { r.dialog.fail_on_show = true; }, "dialog Action=1", "default", false,
       "original", "<none>"},
      {"engine object", [](CommandRig& r) { r.fault = EngineFault::kCreate; }, "engine created", "hourglass", false,
       "original", "<none>"},
      {"RepairDatabase", [](CommandRig& r) { r.fault = EngineFault::kRepair; }, "engine Repair <dir>/kunden.mdb",
       "hourglass", false, "original", "<none>"},
      {"repair message", [](CommandRig& r) { r.messages.fail_on_text = QStringLiteral("Datenbank erfolgreich repariert!"); },
       kRepairDone, "default", false, repaired, "<none>"},
      {"CompactDatabase", [](CommandRig& r) { r.fault = EngineFault::kCompact; },
       "engine Compact <dir>/kunden.mdb -> <dir>/kunden.$$$", "hourglass", true, repaired, "<none>"},
      {"Rename", [](CommandRig& r) { r.env.FailOn("Rename"); }, "Rename <dir>/kunden.$$$ -> <dir>/kunden.mdb",
       "hourglass", true, repaired, copy},
      {"SyncDir", [](CommandRig& r) { r.env.FailOn("SyncDir"); }, "SyncDir <dir>", "hourglass", true, copy,
       "<none>"},
      {"compaction message", [](CommandRig& r) { r.messages.fail_on_text = QStringLiteral("Komprimierung erfolgreich abgeschlossen!"); },
       kCompactionDone, "hourglass", true, copy, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    CommandRig rig;
    rig.dialog.answers = {rig.Database("kunden.mdb")};
    rig.messages.answers = {MessageAnswer::kYes};
    c.inject(rig);

    rig.commands.Reparieren();

    // At least three entries keep the indexing from the end in range.
    ASSERT_GE(rig.log.size(), 3u);
    EXPECT_EQ(rig.log.back(), "pointer default");
    EXPECT_EQ(rig.log[rig.log.size() - 2], kGeneralError);
    EXPECT_EQ(rig.log[rig.log.size() - 3], c.failing_entry);
    std::string pointer = "default";
    // Stops two before the end, which leaves out the closing "pointer default" and the error. The
    // last "pointer " entry before them, less its eight-character prefix, is the pointer while the
    // message stands. With no such entry, the pointer stays "default".
    for (size_t i = 0; i + 2 < rig.log.size(); ++i)
      if (rig.log[i].starts_with("pointer ")) pointer = rig.log[i].substr(8);
    EXPECT_EQ(pointer, c.pointer_during_message);
    // The question is counted once only for failures from compaction on.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), kQuestion), c.asked ? 1 : 0);
    EXPECT_EQ(rig.Disk("kunden.mdb"), c.database);
    EXPECT_EQ(rig.Disk("kunden.$$$"), c.temporary);
  }
}

}  // namespace
}  // namespace gui_test
