// FileSystem on top of jet::Env, the file layer the engine uses as well.
#pragma once

#include "jet/io/env.h"
#include "platform/file_system.h"

namespace platform {

class EnvFileSystem final : public FileSystem {
 public:
  explicit EnvFileSystem(jet::Env& env) : env_(env) {}
  QString ReplaceTarget(const QString& name) override;
  void Replace(const QString& copy, const QString& original) override;

 private:
  jet::Env& env_;
};

}  // namespace platform
