#include "jet/io/write_beside.h"

#include "jet/io/replace_file.h"
#include "jet/util/run_both.h"

namespace jet {

Status RemoveAfterFailure(Env& env, const Status& failure, const std::string& path, const std::string& what) {
  Status removed = env.Delete(path);
  if (removed.ok()) return failure;
  return failure.WithContext("and " + what + " " + path + " could not be removed (" + removed.message() + ")");
}

Status WriteVerifiedFile(Env& env, const std::string& path, const std::string& what, const NewFileSteps& steps) {
  JET_ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> out, env.CreateExclusive(path));
  if (steps.wrap) out = steps.wrap(std::move(out));
  auto written = [&]() -> Status {
    JET_RETURN_IF_ERROR(steps.write(*out));
    Status flushed, verified;
    RunBoth(
        [&] {
          flushed = out->Sync();
          if (flushed.ok()) flushed = out->Close();
          // The folder alone would not tell the user which file failed.
          if (flushed.ok()) flushed = env.SyncDir(DirName(path)).WithContext(path);
        },
        [&] { verified = steps.verify(); });
    JET_RETURN_IF_ERROR(flushed);
    return verified;
  }();
  if (written.ok()) return written;
  out->Close();
  out.reset();
  return RemoveAfterFailure(env, written, path, what);
}

Status ReplaceHeldWithVerified(Env& env, const std::string& temp, const std::string& what, const DatabaseHold& hold,
                               bool* replaced) {
  bool renamed = false;
  Status s = ReplaceHeldFile(env, temp, hold, &renamed);
  if (replaced) *replaced = renamed;
  // Up to the rename the database is in place and only the copy has to go.
  // After it (the folder could not be flushed) the copy already holds the
  // name and there is nothing left to remove.
  if (s.ok() || renamed) return s;
  return RemoveAfterFailure(env, s, temp, what);
}

}  // namespace jet
