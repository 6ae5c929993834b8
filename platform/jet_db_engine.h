// DbEngine delegating to the program's own Jet engine.
#pragma once

#include "jet/io/env.h"
#include "platform/db_engine.h"

namespace platform {

class JetDbEngine final : public DbEngine {
 public:
  explicit JetDbEngine(jet::Env& env) : env_(env) {}
  void RepairDatabase(const QString& name) override;
  void CompactDatabase(const QString& source, const QString& destination) override;

 private:
  jet::Env& env_;
};

}  // namespace platform
