// The database engine as the commands see it. Calls block until done and
// throw platform::Failure when they cannot do their work.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

class DbEngine {
 public:
  virtual ~DbEngine() = default;
  virtual void RepairDatabase(const QString& name) = 0;
  virtual void CompactDatabase(const QString& source, const QString& destination) = 0;
};

// Holds the engine object: created by the first call of Get() and then kept
// until the holder (which lives as long as the window) goes away. A failed
// creation is thrown and tried again by the next call.
class DbEngineSlot {
 public:
  using Factory = std::function<std::unique_ptr<DbEngine>()>;
  explicit DbEngineSlot(Factory factory) : factory_(std::move(factory)) {}

  DbEngine& Get();
  bool created() const { return engine_ != nullptr; }

 private:
  Factory factory_;
  std::unique_ptr<DbEngine> engine_;
};

}  // namespace platform
