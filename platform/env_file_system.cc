#include "platform/env_file_system.h"

#include <QFileInfo>

#include "jet/io/replace_file.h"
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
  // The engine's own replace step: the copy is flushed and takes the
  // original's permissions, is renamed over it in one step, and the folder
  // is flushed, so the name never holds a partial file or none at all.
  ThrowIfError(jet::ReplaceFile(env_, ToLocalName(copy), ToLocalName(original)));
}

}  // namespace platform
