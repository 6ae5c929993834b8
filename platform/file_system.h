// The file operations of the in-place compaction. Every failure is thrown as
// platform::Failure.
#pragma once

#include <QString>

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The file that replacing `name` must change: `name` itself, or for a
  // symbolic link the file it leads to (so the link stays a link).
  virtual QString ReplaceTarget(const QString& name) = 0;

  // Puts the complete file `copy` in the place of `original` in one atomic
  // step, so that `original`'s name always holds either the old or the new
  // file: the copy is flushed and given the original's permission bits (and
  // owner and group where allowed), renamed over the original, and the
  // folder is flushed. The copy lies in the folder of ReplaceTarget(original).
  // Refused, with the original unchanged, when another program has the
  // database open (the engine's one decision of "in use").
  virtual void Replace(const QString& copy, const QString& original) = 0;
};

}  // namespace platform
