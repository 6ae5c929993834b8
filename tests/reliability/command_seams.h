// Stand-ins for the user's side of the commands (the file dialog, message
// boxes and the mouse pointer) and the real file system and engine seams on
// top of a chosen jet::Env, so a whole command runs as the window runs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "jet/io/env.h"
#include "maintenance/commands.h"
#include "platform/env_file_system.h"
#include "platform/file_names.h"
#include "platform/jet_db_engine.h"

namespace reltest {

class PickedFile final : public platform::CommonDialog {
 public:
  explicit PickedFile(const std::string& name) : name_(platform::FromLocalName(name)) {}
  void SetFilter(const QString&) override {}
  void SetInitDir(const QString&) override {}
  void SetFlags(int32_t) override {}
  void SetFilterIndex(int16_t) override {}
  void SetAction(int16_t) override { shown_ = true; }
  QString FileName() const override { return shown_ ? name_ : QString(); }

 private:
  QString name_;
  bool shown_ = false;
};

// Keeps every message shown and answers each question with `answer`.
class SeenMessages final : public platform::MessageBox {
 public:
  explicit SeenMessages(platform::MessageAnswer answer = platform::MessageAnswer::kYes) : answer_(answer) {}
  platform::MessageAnswer Show(const QString& text, platform::MessageIcon, platform::MessageButtons buttons,
                               const QString&) override {
    texts.push_back(text);
    return buttons == platform::MessageButtons::kYesNo ? answer_ : platform::MessageAnswer::kOk;
  }
  std::vector<QString> texts;

 private:
  platform::MessageAnswer answer_;
};

class Pointer final : public platform::MousePointer {
 public:
  void Set(platform::Pointer p) override { now = p; }
  platform::Pointer now = platform::Pointer::kDefault;
};

// One command run against the real seams on `env`, from the dialog to the
// last message.
struct CommandRun {
  CommandRun(jet::Env& env, const std::string& picked,
             platform::MessageAnswer answer = platform::MessageAnswer::kYes)
      : dialog(picked),
        messages(answer),
        files(env),
        engine([&env] { return std::make_unique<platform::JetDbEngine>(env); }),
        commands(maintenance::Seams{dialog, messages, pointer, files, engine}) {}

  PickedFile dialog;
  SeenMessages messages;
  Pointer pointer;
  platform::EnvFileSystem files;
  platform::DbEngineSlot engine;
  maintenance::Commands commands;
};

}  // namespace reltest
