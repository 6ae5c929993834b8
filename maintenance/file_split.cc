#include "maintenance/file_split.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace maintenance {
namespace {

int16_t PositionOf(qsizetype length) {
  if (length > std::numeric_limits<int16_t>::max())
    throw std::overflow_error("file name of " + std::to_string(length) + " characters is longer than 32767");
  return static_cast<int16_t>(length);
}

// "/" counts as well as "\": on Linux it is the only separator, and Windows
// accepts both. Without it a dot in a folder name would be taken for the
// extension and the temporary file would land outside the database's folder.
bool IsSeparator(QChar c) { return c == u'\\' || c == u'/'; }

// Character at position `i`, counted from 1.
QChar At(const QString& name, int16_t i) { return name.at(i - 1); }

}  // namespace

void fileSplit(QString s, QString& path, QString& file, QString& ext) {
  QString name = std::move(s);

  // Extension: from the end, a separator stops the search before a dot can.
  for (int16_t i = PositionOf(name.size()); i >= 1; --i) {
    if (IsSeparator(At(name, i))) {
      ext = QString();
      break;
    }
    if (At(name, i) == u'.') {
      ext = name.right(name.size() - i);
      name.truncate(i - 1);
      break;
    }
  }

  // Folder: back to the last separator, if there is one at all.
  int16_t i = PositionOf(name.size());
  const bool has_separator = name.contains(u'\\') || name.contains(u'/');
  if (has_separator) {
    while (!IsSeparator(At(name, i))) --i;
  }
  path = name.left(i);
  file = name.right(name.size() - i);
}

}  // namespace maintenance
