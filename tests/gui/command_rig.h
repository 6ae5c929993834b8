// The two commands wired to scripted seams and to the real file system (in
// a temporary folder, through a RecordingEnv), with one shared log.
#pragma once

#include <filesystem>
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

// The replace step for database `db` and temporary file `tmp` in <dir>.
inline Log ReplaceSteps(const std::string& db, const std::string& tmp) {
  return {"ResolveLinks <dir>/" + db,
          "Stat <dir>/" + db,
          "Stat <dir>/" + tmp,
          "OpenForWrite <dir>/" + tmp,
          "Sync <dir>/" + tmp,
          "Close <dir>/" + tmp,
          "CopyOwnershipAndMode <dir>/" + tmp,
          "Rename <dir>/" + tmp + " -> <dir>/" + db,
          "SyncDir <dir>"};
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
