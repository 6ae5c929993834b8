#include "jet/io/replace_file.h"

#include <atomic>
#include <chrono>

namespace jet {

Status ReplaceFile(Env& env, const std::string& replacement, const std::string& target, bool* renamed) {
  if (renamed) *renamed = false;
  JET_ASSIGN_OR_RETURN(DatabaseHold hold, HoldDatabase(env, target));
  return ReplaceHeldFile(env, replacement, hold, renamed);
}

Status ReplaceHeldFile(Env& env, const std::string& replacement, const DatabaseHold& target, bool* renamed) {
  if (renamed) *renamed = false;
  // Replacing a link itself would turn it into a plain file and leave the
  // database it named unrepaired.
  const std::string& real_target = target.real_path();
  JET_ASSIGN_OR_RETURN(FileInfo info, env.Stat(real_target));
  if (!info.is_regular) return Status::InvalidArgument(real_target + ": not a regular file");
  // A rename asks only for a writable folder; a database its user may not
  // write must stay as it is all the same, so the user must be able to open
  // it for writing. The handle stays open past the rename: closing a
  // descriptor of the target would drop this process's record locks on it
  // while the old file still holds the name.
  JET_ASSIGN_OR_RETURN(auto writable, env.OpenForWrite(real_target));
  JET_ASSIGN_OR_RETURN(FileInfo replacement_info, env.Stat(replacement));
  if (!replacement_info.is_regular) return Status::InvalidArgument(replacement + ": not a regular file");

  // The replacement's bytes must be on disk before its name takes the
  // target's place: a crash after the rename must not leave a partial file.
  {
    JET_ASSIGN_OR_RETURN(auto file, env.OpenForWrite(replacement));
    JET_RETURN_IF_ERROR(file->Sync());
    JET_RETURN_IF_ERROR(file->Close());
  }
  JET_RETURN_IF_ERROR(env.CopyOwnershipAndMode(info, replacement));
  JET_RETURN_IF_ERROR(env.Rename(replacement, real_target));
  if (renamed) *renamed = true;
  Status synced = env.SyncDir(DirName(real_target));
  if (!synced.ok())
    return synced.WithContext(real_target + ": replaced, but its folder could not be flushed");
  return Status::OK();
}

std::string TemporaryNameBeside(Env& env, const std::string& path, const std::string& tag) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string name;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint64_t n = (seed + counter.fetch_add(1)) % 1000000007ULL;
    name = path + "." + tag + "-" + std::to_string(n) + ".tmp";
    if (!env.Exists(name)) break;
  }
  return name;
}

}  // namespace jet
