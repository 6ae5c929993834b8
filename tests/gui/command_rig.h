// The two commands wired to scripted seams and to the real file system (in
// a temporary folder, through a RecordingEnv), with one shared log.
#pragma once

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include <QDir>
#include <QTemporaryDir>

#include "fakes.h"
#include "maintenance/commands.h"
#include "platform/env_file_system.h"
#include "recording_env.h"

namespace gui_test {

struct CommandRig {
  QTemporaryDir dir;
  QString root = QDir(dir.path()).canonicalPath();  // as the file layer resolves it
  Log log;
  RecordingEnv env{log, root.toStdString()};
  platform::EnvFileSystem files{env};
  FakeDialog dialog{log};
  FakeMessageBox messages{log};
  FakePointer pointer{log};
  EngineFault fault = EngineFault::kNone;
  platform::DbEngineSlot engine{[this]() -> std::unique_ptr<platform::DbEngine> {
    log.push_back("engine created");
    if (fault == EngineFault::kCreate) throw platform::Failure("no engine (injected)");
    return std::make_unique<FakeEngine>(log, fault, [this](const QString& p) { return env.Shown(p.toStdString()); });
  }};
  maintenance::Commands commands{{dialog, messages, pointer, files, engine}};

  // Full name of `relative` inside the folder.
  QString Name(const std::string& relative) const { return root + u'/' + QString::fromStdString(relative); }
  std::string Path(const std::string& relative) const { return Name(relative).toStdString(); }

  // A database file with the given content; folders are made as needed.
  QString Database(const std::string& relative, const std::string& content = "original") {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    WriteAll(Path(relative), content);
    return Name(relative);
  }

  // Content of a file, or "<none>" when it does not exist.
  std::string Disk(const std::string& relative) const {
    return std::filesystem::exists(Path(relative)) ? ReadAll(Path(relative)) : "<none>";
  }
};

inline const Log& SelectionSteps() {
  static const Log steps = {
      "dialog Filter=Access (*.mdb)|*.mdb", "dialog InitDir=c:\\Programme\\quendalor\\DB", "dialog Flags=4096",
      "dialog FilterIndex=1",               "dialog Action=1",
  };
  return steps;
}

// Operations of the file layer in the log, as RecordingEnv writes them.
inline bool IsFileOperation(const std::string& entry) {
  static const char* const kOperations[] = {"OpenForRead", "CreateExclusive", "OpenForWrite", "Write", "Sync",
                                            "Close", "Stat", "Delete", "Rename", "SyncDir",
                                            "CopyOwnershipAndMode", "ResolveLinks", "SetModeOfCopy", "ListFolder"};
  const std::string first = entry.substr(0, entry.find(' '));
  return std::find(std::begin(kOperations), std::end(kOperations), first) != std::end(kOperations);
}

// The log with each run of file operations folded into one "<files>" entry:
// the conversation with the user and the engine, and where the file layer
// was at work in it.
inline Log Conversation(const Log& log) {
  Log result;
  for (const std::string& entry : log) {
    if (!IsFileOperation(entry))
      result.push_back(entry);
    else if (result.empty() || result.back() != "<files>")
      result.push_back("<files>");
  }
  return result;
}

inline Log FileOperations(const Log& log) {
  Log result;
  std::copy_if(log.begin(), log.end(), std::back_inserter(result), IsFileOperation);
  return result;
}

// The durable replace of database `db` by copy `tmp` (both in <dir>): the
// copy reaches the disk and takes the database's permissions before it is
// renamed over the database, and the folder is flushed after that. Other
// operations may come in between.
inline Log DurableReplace(const std::string& db, const std::string& tmp) {
  return {"Sync <dir>/" + tmp, "CopyOwnershipAndMode <dir>/" + tmp, "Rename <dir>/" + tmp + " -> <dir>/" + db,
          "SyncDir <dir>"};
}

inline bool IsSubsequence(const Log& needle, const Log& haystack) {
  auto at = haystack.begin();
  for (const std::string& entry : needle) {
    at = std::find(at, haystack.end(), entry);
    if (at == haystack.end()) return false;
    ++at;
  }
  return true;
}

inline const std::string kGeneralError = "message [Problem, critical, OK] Fehler bei der Ausführung!";
inline const std::string kCompactionDone = "message [Information, information, OK] Komprimierung erfolgreich abgeschlossen!";
inline const std::string kRepairDone = "message [Information, information, OK] Datenbank erfolgreich repariert!";
inline const std::string kQuestion = "message [Frage, question, Yes/No] Soll die Datenbank komprimiert werden?";

inline Log Join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace gui_test
