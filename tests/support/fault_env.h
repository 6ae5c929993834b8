// An Env for tests that passes every operation to a real Env and can make
// exactly one of them fail: the Nth operation overall, or the Nth of one kind.
// A run with no failure armed counts the operations, so a test can then fail
// each one in turn.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "jet/io/env.h"

namespace qdltest {

enum class Op {
  kOpenRead, kCreate, kOpenWrite, kRead, kWrite, kSync, kClose,
  kStat, kDelete, kRename, kSyncDir, kChmod, kResolve, kLock, kList,
  kCount  // not an operation
};
const char* OpName(Op op);

enum class Fault {
  kIOError,           // EIO
  kNoSpace,           // ENOSPC
  kPermissionDenied,  // EACCES
  kShortWrite,        // half of the bytes are written, then ENOSPC
};
const char* FaultName(Fault fault);

// Every kind, for sweeps that fail each operation with each.
inline constexpr Fault kEveryFault[] = {Fault::kIOError, Fault::kNoSpace, Fault::kPermissionDenied, Fault::kShortWrite};

class FaultEnv final : public jet::Env {
 public:
  explicit FaultEnv(jet::Env& base) : base_(base) {}

  // Fails the `nth` (1-based) operation counted from now; with `only`, the
  // nth operation of that kind. Counting restarts.
  void Arm(uint64_t nth, Fault fault, Op only = Op::kCount);
  void Disarm();
  // Fails every read that touches bytes [offset, offset + length) of any
  // file, as a bad spot on a disk does, until Disarm(); fired() tells
  // whether one was failed.
  void FailReadsOf(uint64_t offset, uint64_t length);
  // Whether a read of `size` bytes at `offset` touches the bad spot (and
  // then counts it as fired); called by the read wrapper.
  bool ReadTouchesBadSpot(uint64_t offset, uint64_t size);

  uint64_t operations() const { return total_; }
  uint64_t operations(Op op) const { return per_op_[static_cast<size_t>(op)]; }
  bool fired() const { return fired_; }
  // Every operation, in order, for diagnostics: "write /tmp/x.mdb".
  const std::vector<std::string>& trace() const { return trace_; }

  // Decides whether the operation now starting fails; called by the wrappers.
  bool ShouldFail(Op op, const std::string& path);
  jet::Status Failure(Op op, const std::string& path) const;
  Fault fault() const { return fault_; }

  jet::Result<std::unique_ptr<jet::RandomAccessFile>> OpenForRead(const std::string& path) override;
  jet::Result<std::unique_ptr<jet::WritableFile>> CreateExclusive(const std::string& path) override;
  jet::Result<std::unique_ptr<jet::WritableFile>> OpenForWrite(const std::string& path) override;
  jet::Result<jet::FileInfo> Stat(const std::string& path) override;
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  jet::Status Delete(const std::string& path) override;
  jet::Status Rename(const std::string& from, const std::string& to) override;
  jet::Status SyncDir(const std::string& dir) override;
  jet::Status CopyOwnershipAndMode(const jet::FileInfo& info, const std::string& path) override;
  jet::Status SetModeOfCopy(const std::string& path, uint32_t source_mode) override;
  jet::Result<std::vector<std::string>> ListFolder(const std::string& dir) override;
  jet::Result<std::string> ResolveLinks(const std::string& path) override;
  jet::Result<std::unique_ptr<jet::FileLock>> Lock(const std::string& path, bool create) override;
  // Not a file operation: neither counted nor failed.
  jet::Status RandomBytes(std::span<uint8_t> out) override { return base_.RandomBytes(out); }

 private:
  jet::Env& base_;
  std::mutex mu_;  // the check reads a file on several threads
  uint64_t total_ = 0;
  std::array<uint64_t, static_cast<size_t>(Op::kCount)> per_op_{};
  uint64_t nth_ = 0;  // 0: nothing armed
  Op only_ = Op::kCount;
  Fault fault_ = Fault::kIOError;
  bool fired_ = false;
  uint64_t bad_from_ = 0, bad_to_ = 0;  // the bad spot; empty when equal
  std::vector<std::string> trace_;
};

// "operation 12 (write /tmp/x.mdb) failing with no space left", for the
// messages of a sweep.
std::string DescribeFailure(const FaultEnv& env, uint64_t nth, Fault fault);

}  // namespace qdltest
