// Scripted stand-ins for the thin platform seams. Each writes what it is
// asked into one shared log, so a test reads the whole conversation of a
// command in order.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <QString>

#include "platform/common_dialog.h"
#include "platform/db_engine.h"
#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/mouse_pointer.h"

namespace gui_test {

using Log = std::vector<std::string>;

inline std::string Utf8(const QString& s) { return s.toStdString(); }

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Behaves like our real dialog: each showing takes the next scripted answer,
// and an empty answer (cancel) leaves FileName empty.
class FakeDialog final : public platform::CommonDialog {
 public:
  explicit FakeDialog(Log& log) : log_(log) {}

  std::deque<QString> answers;
  bool fail_on_show = false;

  void SetFilter(const QString& filter) override { log_.push_back("dialog Filter=" + Utf8(filter)); }
  void SetInitDir(const QString& dir) override { log_.push_back("dialog InitDir=" + Utf8(dir)); }
  void SetFlags(int32_t flags) override { log_.push_back("dialog Flags=" + std::to_string(flags)); }
  void SetFilterIndex(int16_t index) override { log_.push_back("dialog FilterIndex=" + std::to_string(index)); }
  void SetAction(int16_t action) override {
    log_.push_back("dialog Action=" + std::to_string(action));
    if (fail_on_show) throw platform::Failure("dialog could not be shown (injected)");
    file_name_ = answers.empty() ? QString() : answers.front();
    if (!answers.empty()) answers.pop_front();
  }
  QString FileName() const override { return file_name_; }

 private:
  Log& log_;
  QString file_name_;
};

class FakeMessageBox final : public platform::MessageBox {
 public:
  explicit FakeMessageBox(Log& log) : log_(log) {}

  // Answers to Yes/No questions, in order.
  std::deque<platform::MessageAnswer> answers;
  // A message with this text throws once instead of being shown.
  QString fail_on_text;

  platform::MessageAnswer Show(const QString& text, platform::MessageIcon icon, platform::MessageButtons buttons,
                               const QString& title) override {
    static const char* const kIcons[] = {"information", "critical", "question"};
    const bool yes_no = buttons == platform::MessageButtons::kYesNo;
    log_.push_back("message [" + Utf8(title) + ", " + kIcons[static_cast<int>(icon)] + ", " +
                   (yes_no ? "Yes/No" : "OK") + "] " + Utf8(text));
    if (!fail_on_text.isEmpty() && text == fail_on_text) {
      fail_on_text.clear();
      throw platform::Failure("message box could not be shown (injected)");
    }
    if (!yes_no) return platform::MessageAnswer::kOk;
    platform::MessageAnswer answer = answers.empty() ? platform::MessageAnswer::kNo : answers.front();
    if (!answers.empty()) answers.pop_front();
    log_.push_back(answer == platform::MessageAnswer::kYes ? "answer Yes" : "answer No");
    return answer;
  }

 private:
  Log& log_;
};

class FakePointer final : public platform::MousePointer {
 public:
  explicit FakePointer(Log& log) : log_(log) {}
  void Set(platform::Pointer pointer) override {
    log_.push_back(pointer == platform::Pointer::kHourglass ? "pointer hourglass" : "pointer default");
  }

 private:
  Log& log_;
};

// How the fake engine fails, if at all.
enum class EngineFault { kNone, kCreate, kRepair, kCompact, kCompactOutOfMemory, kCompactNonStandard };

// Works on the real files: repair rewrites the database as "repaired(<old>)",
// compaction writes "compacted(<source>)" to a destination that must not
// exist yet, as the real engine demands.
class FakeEngine final : public platform::DbEngine {
 public:
  FakeEngine(Log& log, const EngineFault& fault, std::function<std::string(const QString&)> shown)
      : log_(log), fault_(fault), shown_(std::move(shown)) {}

  void RepairDatabase(const QString& name) override {
    log_.push_back("engine Repair " + shown_(name));
    if (fault_ == EngineFault::kRepair) throw platform::Failure("repair failed (injected)");
    const std::string path = name.toStdString();
    WriteAll(path, "repaired(" + ReadAll(path) + ")");
  }

  void CompactDatabase(const QString& source, const QString& destination) override {
    log_.push_back("engine Compact " + shown_(source) + " -> " + shown_(destination));
    if (fault_ == EngineFault::kCompact) throw platform::Failure("compaction failed (injected)");
    if (fault_ == EngineFault::kCompactOutOfMemory) throw std::bad_alloc();
    if (fault_ == EngineFault::kCompactNonStandard) throw 42;
    const std::string to = destination.toStdString();
    if (std::ifstream(to).good()) throw platform::Failure(to + ": destination exists");
    WriteAll(to, "compacted(" + ReadAll(source.toStdString()) + ")");
  }

 private:
  Log& log_;
  const EngineFault& fault_;
  std::function<std::string(const QString&)> shown_;
};

}  // namespace gui_test
