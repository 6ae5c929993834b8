/*
 * Wraps the default environment so that each logged method first passes its operation name and
 * paths to Note, and then forwards to the real environment. Paths are shown with the test folder
 * as "<dir>". If Note returns the injected IOError, the real call is never made. Files opened for
 * writing come back wrapped in RecordingFile, so their Write, Sync and Close land in the same log.
 * Exists and Lock forward without logging and are never failed.
 */
#include "recording_env.h"

namespace gui_test {
namespace {

// Holds a reference to the environment, so the environment must outlive every file it hands out.
class RecordingFile final : public jet::WritableFile {
 public:
  RecordingFile(RecordingEnv& env, std::unique_ptr<jet::WritableFile> real) : env_(env), real_(std::move(real)) {}
  jet::Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    // A failed Note returns before the real write, so an injected Write failure leaves the file's
    // bytes as they were.
    JET_RETURN_IF_ERROR(env_.Note("Write", env_.Shown(Path())));
    return real_->Write(offset, data);
  }
  jet::Status Sync() override {
    JET_RETURN_IF_ERROR(env_.Note("Sync", env_.Shown(Path())));
    return real_->Sync();
  }
  jet::Status Close() override {
    JET_RETURN_IF_ERROR(env_.Note("Close", env_.Shown(Path())));
    return real_->Close();
  }
  const std::string& Path() const override { return real_->Path(); }

 private:
  RecordingEnv& env_;
  std::unique_ptr<jet::WritableFile> real_;
};

}  // namespace

std::string RecordingEnv::Shown(const std::string& path) const {
  std::string shown = path;
  // Only a leading match is replaced. For example, with folder "/work" the path "/work/kunden.mdb"
  // is shown as "<dir>/kunden.mdb". An empty folder leaves every path unchanged.
  if (!folder_.empty() && shown.starts_with(folder_)) shown.replace(0, folder_.size(), "<dir>");
  return shown;
}

jet::Status RecordingEnv::Note(const std::string& operation, const std::string& args) {
  log_.push_back(operation + " " + args);
  // The entry is logged before the check, so the failing operation still shows in the log. An
  // empty fail_on_args_ matches any arguments, because find of an empty string returns 0.
  if (operation == fail_on_ && args.find(fail_on_args_) != std::string::npos) return jet::Status::IOError(args + ": " + operation + " failed (injected)");
  return jet::Status::OK();
}

jet::Result<std::unique_ptr<jet::RandomAccessFile>> RecordingEnv::OpenForRead(const std::string& path) {
  JET_RETURN_IF_ERROR(Note("OpenForRead", Shown(path)));
  return real_.OpenForRead(path);
}

jet::Result<std::unique_ptr<jet::WritableFile>> RecordingEnv::CreateExclusive(const std::string& path) {
  JET_RETURN_IF_ERROR(Note("CreateExclusive", Shown(path)));
  // The entry is already logged when the real creation fails; that status is returned unwrapped.
  JET_ASSIGN_OR_RETURN(auto file, real_.CreateExclusive(path));
  return std::unique_ptr<jet::WritableFile>(new RecordingFile(*this, std::move(file)));
}

jet::Result<std::unique_ptr<jet::WritableFile>> RecordingEnv::OpenForWrite(const std::string& path) {
  JET_RETURN_IF_ERROR(Note("OpenForWrite", Shown(path)));
  JET_ASSIGN_OR_RETURN(auto file, real_.OpenForWrite(path));
  return std::unique_ptr<jet::WritableFile>(new RecordingFile(*this, std::move(file)));
}

jet::Result<jet::FileInfo> RecordingEnv::Stat(const std::string& path) {
  JET_RETURN_IF_ERROR(Note("Stat", Shown(path)));
  return real_.Stat(path);
}

// Not logged, so it never appears in the log and cannot be made to fail.
bool RecordingEnv::Exists(const std::string& path) { return real_.Exists(path); }

jet::Status RecordingEnv::Delete(const std::string& path) {
  JET_RETURN_IF_ERROR(Note("Delete", Shown(path)));
  return real_.Delete(path);
}

jet::Status RecordingEnv::Rename(const std::string& from, const std::string& to) {
  // Both paths go into one entry, so FailOn("Rename", x) matches x in either the source or the
  // target.
  JET_RETURN_IF_ERROR(Note("Rename", Shown(from) + " -> " + Shown(to)));
  return real_.Rename(from, to);
}

jet::Status RecordingEnv::SyncDir(const std::string& dir) {
  JET_RETURN_IF_ERROR(Note("SyncDir", Shown(dir)));
  return real_.SyncDir(dir);
}

jet::Status RecordingEnv::CopyOwnershipAndMode(const jet::FileInfo& info, const std::string& path) {
  JET_RETURN_IF_ERROR(Note("CopyOwnershipAndMode", Shown(path)));
  return real_.CopyOwnershipAndMode(info, path);
}

jet::Status RecordingEnv::SetModeOfCopy(const std::string& path, uint32_t source_mode) {
  JET_RETURN_IF_ERROR(Note("SetModeOfCopy", Shown(path)));
  return real_.SetModeOfCopy(path, source_mode);
}

jet::Result<std::vector<std::string>> RecordingEnv::ListFolder(const std::string& dir) {
  JET_RETURN_IF_ERROR(Note("ListFolder", Shown(dir)));
  return real_.ListFolder(dir);
}

jet::Result<std::string> RecordingEnv::ResolveLinks(const std::string& path) {
  JET_RETURN_IF_ERROR(Note("ResolveLinks", Shown(path)));
  return real_.ResolveLinks(path);
}

// Forwarded without Note, so locking is neither logged nor failed.
jet::Result<std::unique_ptr<jet::FileLock>> RecordingEnv::Lock(const std::string& path, bool create) {
  return real_.Lock(path, create);
}

}  // namespace gui_test
