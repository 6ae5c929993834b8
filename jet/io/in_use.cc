#include "jet/io/in_use.h"

#include <algorithm>

#include "jet/util/name_case.h"

namespace jet {
namespace {

// "kunden.mdb" -> "kunden.ldb"; a name without an extension gains one.
std::string LockFileName(const std::string& file_name) {
  const size_t dot = file_name.find_last_of('.');
  return (dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot)) + ".ldb";
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Beside(const std::string& path, const std::string& name) {
  return path.find('/') == std::string::npos ? name : DirName(path) + (DirName(path) == "/" ? "" : "/") + name;
}

Status InUse(const std::string& database, const std::string& held) {
  return Status::Busy(database + ": the database is open in another program" +
                      (held == database ? std::string() : " (" + held + " is held)"));
}

// Locks `path` against other programs and keeps the lock in `locks`.
// `missing_ok`: a lock file may go between the listing and the lock.
Status LockInto(Env& env, const std::string& path, const std::string& database, bool missing_ok,
                std::vector<std::unique_ptr<FileLock>>& locks) {
  auto lock = env.Lock(path, /*create=*/false);
  if (lock.ok()) {
    locks.push_back(std::move(lock).value());
    return Status::OK();
  }
  if (lock.status().IsBusy()) return InUse(database, path);
  if (missing_ok && lock.status().IsNotFound()) return Status::OK();
  return lock.status().WithContext("cannot tell whether " + database + " is open in another program");
}

}  // namespace

Result<std::vector<std::string>> LockFilesOf(Env& env, const std::string& database) {
  const std::string wanted = LockFileName(BaseName(database));
  auto names = env.ListFolder(DirName(database));
  if (!names.ok())
    return names.status().WithContext("cannot tell whether " + database + " is open in another program");
  std::vector<std::string> found;
  for (const std::string& name : *names)
    if (SameNameIgnoringCase(name, wanted)) found.push_back(Beside(database, name));
  std::sort(found.begin(), found.end());
  return found;
}

Result<DatabaseHold> HoldDatabase(Env& env, const std::string& database) {
  DatabaseHold hold;
  JET_ASSIGN_OR_RETURN(hold.real_path_, env.ResolveLinks(database));
  // Opening a pipe or a device to lock it could wait for ever.
  JET_ASSIGN_OR_RETURN(FileInfo info, env.Stat(hold.real_path_));
  if (!info.is_regular) return Status::InvalidArgument(database + ": not a regular file");
  JET_RETURN_IF_ERROR(LockInto(env, hold.real_path_, database, /*missing_ok=*/false, hold.locks_));
  // Beside the name the user gave and, for a link, beside the file it leads
  // to: a program keeps the lock file beside the name it opened.
  std::vector<std::string> lock_files;
  for (const std::string& name : {database, hold.real_path_}) {
    JET_ASSIGN_OR_RETURN(auto found, LockFilesOf(env, name));
    for (std::string& f : found)
      if (std::find(lock_files.begin(), lock_files.end(), f) == lock_files.end()) lock_files.push_back(std::move(f));
  }
  for (const std::string& ldb : lock_files) {
    // Jet's lock file is a plain file; a folder or pipe of that name is not one.
    auto ldb_info = env.Stat(ldb);
    if (ldb_info.ok() && !ldb_info->is_regular) continue;
    JET_RETURN_IF_ERROR(LockInto(env, ldb, database, /*missing_ok=*/true, hold.locks_));
  }
  return hold;
}

}  // namespace jet
