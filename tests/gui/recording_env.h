// A jet::Env over the real file system that writes each operation into a
// log and can fail one chosen operation, so a test sees the exact file
// operations of a command and what a failure at each of them leaves on disk.
#pragma once

#include <string>
#include <vector>

#include "jet/io/env.h"

namespace gui_test {

class RecordingEnv final : public jet::Env {
 public:
  // Paths in the log have `folder` shown as "<dir>".
  RecordingEnv(std::vector<std::string>& log, std::string folder) : log_(log), folder_(std::move(folder)) {}

  // The operation (as named in the log, e.g. "Rename") that fails from now
  // on, where its logged arguments contain `on` (any, when empty).
  void FailOn(std::string operation, std::string on = {}) {
    fail_on_ = std::move(operation);
    fail_on_args_ = std::move(on);
  }

  jet::Result<std::unique_ptr<jet::RandomAccessFile>> OpenForRead(const std::string& path) override;
  jet::Result<std::unique_ptr<jet::WritableFile>> CreateExclusive(const std::string& path) override;
  jet::Result<std::unique_ptr<jet::WritableFile>> OpenForWrite(const std::string& path) override;
  jet::Result<jet::FileInfo> Stat(const std::string& path) override;
  bool Exists(const std::string& path) override;
  jet::Status Delete(const std::string& path) override;
  jet::Status Rename(const std::string& from, const std::string& to) override;
  jet::Status SyncDir(const std::string& dir) override;
  jet::Status CopyOwnershipAndMode(const jet::FileInfo& info, const std::string& path) override;
  jet::Status SetModeOfCopy(const std::string& path, uint32_t source_mode) override;
  jet::Result<std::vector<std::string>> ListFolder(const std::string& dir) override;
  jet::Result<std::string> ResolveLinks(const std::string& path) override;
  jet::Result<std::unique_ptr<jet::FileLock>> Lock(const std::string& path, bool create) override;

  // Logs the operation; returns the injected failure when it is the chosen one.
  jet::Status Note(const std::string& operation, const std::string& args);
  std::string Shown(const std::string& path) const;

 private:
  std::vector<std::string>& log_;
  std::string folder_;
  std::string fail_on_;
  std::string fail_on_args_;
  jet::Env& real_ = jet::Env::Default();
};

}  // namespace gui_test
