// The text entries of the program's version block, read where they are
// kept: from the program file's own version resource on Windows, from the
// values compiled in elsewhere.
#pragma once

#include <QString>

namespace resources {

struct VersionInfo {
  QString file_version;
  QString product_version;
  QString file_description;
  QString product_name;
  QString internal_name;
  QString original_filename;
  QString comments;
  QString legal_trademarks;
  QString company_name;
};

const VersionInfo& Version();

// Resource path of the 32 x 32 program icon.
inline QString IconResource() { return QStringLiteral(":/qdl/qdl-db-bearbeiten.png"); }

}  // namespace resources
