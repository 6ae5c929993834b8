// File names cross from the window's UTF-16 text to the engine's byte
// strings here, in the encoding of the local file system.
#pragma once

#include <QFile>
#include <QString>
#include <string>

namespace platform {

inline std::string ToLocalName(const QString& name) { return QFile::encodeName(name).toStdString(); }

inline QString FromLocalName(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace platform
