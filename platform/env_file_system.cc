#include "platform/env_file_system.h"

#include <QFileInfo>

#include "platform/failure.h"
#include "platform/file_names.h"

namespace platform {

QString EnvFileSystem::ReplaceTarget(const QString& name) {
  if (!QFileInfo(name).isSymLink()) return name;
  jet::Result<std::string> target = env_.ResolveLinks(ToLocalName(name));
  ThrowIfError(target.status());
  return FromLocalName(*target);
}

void EnvFileSystem::Replace(const QString& copy, const QString& original) {
  const std::string from = ToLocalName(copy);
  const std::string to = ToLocalName(original);

  // Taken before anything changes, so the copy can wear the original's
  // permissions once it takes its place.
  jet::Result<jet::FileInfo> info = env_.Stat(to);
  ThrowIfError(info.status());

  // The copy must be on disk before its name does; otherwise a crash right
  // after the rename could leave an empty or partial database in its place.
  {
    jet::Result<std::unique_ptr<jet::WritableFile>> file = env_.OpenForWrite(from);
    ThrowIfError(file.status());
    ThrowIfError((*file)->Sync());
    ThrowIfError((*file)->Close());
  }
  ThrowIfError(env_.CopyOwnershipAndMode(*info, from));

  // One step: the name holds the old file until it holds the new one.
  ThrowIfError(env_.Rename(from, to));
  ThrowIfError(env_.SyncDir(jet::DirName(to)));
}

}  // namespace platform
