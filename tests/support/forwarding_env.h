// An Env that passes every operation to another one, for tests that want to
// see or step into a few operations and leave the rest alone: derive, and
// override those.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/io/env.h"

namespace qdltest {

// Each override calls the same method of base_ with the same arguments, Exists and RandomBytes
// included. A subclass overrides only the calls it wants to watch or change.
class ForwardingEnv : public jet::Env {
 public:
  // Holds only a reference, so the base Env must outlive this object.
  explicit ForwardingEnv(jet::Env& base) : base_(base) {}

  jet::Result<std::unique_ptr<jet::RandomAccessFile>> OpenForRead(const std::string& p) override {
    return base_.OpenForRead(p);
  }
  jet::Result<std::unique_ptr<jet::WritableFile>> CreateExclusive(const std::string& p) override {
    return base_.CreateExclusive(p);
  }
  jet::Result<std::unique_ptr<jet::WritableFile>> OpenForWrite(const std::string& p) override {
    return base_.OpenForWrite(p);
  }
  jet::Result<jet::FileInfo> Stat(const std::string& p) override { return base_.Stat(p); }
  bool Exists(const std::string& p) override { return base_.Exists(p); }
  jet::Status Delete(const std::string& p) override { return base_.Delete(p); }
  jet::Status Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  jet::Status SyncDir(const std::string& d) override { return base_.SyncDir(d); }
  jet::Status CopyOwnershipAndMode(const jet::FileInfo& i, const std::string& p) override {
    return base_.CopyOwnershipAndMode(i, p);
  }
  jet::Status SetModeOfCopy(const std::string& p, uint32_t mode) override { return base_.SetModeOfCopy(p, mode); }
  jet::Result<std::vector<std::string>> ListFolder(const std::string& d) override { return base_.ListFolder(d); }
  jet::Result<std::string> ResolveLinks(const std::string& p) override { return base_.ResolveLinks(p); }
  jet::Result<std::unique_ptr<jet::FileLock>> Lock(const std::string& p, bool create) override {
    return base_.Lock(p, create);
  }
  jet::Status RandomBytes(std::span<uint8_t> out) override { return base_.RandomBytes(out); }

 protected:
  // Protected so that an override in a subclass can do its own work and then forward to the real
  // Env.
  jet::Env& base_;
};

}  // namespace qdltest
