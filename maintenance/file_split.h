// Splits a full file name into folder part, base name and extension, for the
// temporary name next to a database during compaction.
#pragma once

#include <QString>

namespace maintenance {

// After the call `path` holds the name up to and including its last folder
// separator ("\" or "/"; the whole name when there is none), `file` the rest,
// and `ext` what followed the last dot of the file's own name. `path` & `file`
// is always `s` without its final extension and that extension's dot. When
// the name has neither a separator nor a dot, `ext` keeps the caller's value.
//
// Positions are 16-bit, as in the original: a name longer than 32767
// characters throws std::overflow_error.
void fileSplit(QString s, QString& path, QString& file, QString& ext);

}  // namespace maintenance
