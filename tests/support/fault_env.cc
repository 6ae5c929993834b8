/*
 * Wraps a real Env so that a test can make one chosen file operation fail, or make every read of a
 * byte range fail. Each wrapped operation first calls ShouldFail, which counts it overall and per
 * kind, adds it to the trace and says whether it is the armed one. If it is, the caller returns
 * Failure's IOError and never reaches the real Env. The file wrappers handed out by the open calls
 * call back into the same FaultEnv, so reads, writes, syncs and closes share its counters, armed
 * state and bad spot under one mutex. A run with nothing armed yields the counts and trace that a
 * sweep then uses with Arm and DescribeFailure.
 */
#include "tests/support/fault_env.h"

namespace qdltest {
namespace {

// Holds a reference to the FaultEnv, so the env must outlive every file opened through it; Read
// can stay const because only the env's state changes.
class FaultReadFile final : public jet::RandomAccessFile {
 public:
  FaultReadFile(FaultEnv& env, std::unique_ptr<jet::RandomAccessFile> base) : env_(env), base_(std::move(base)) {}
  jet::Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    // ShouldFail runs first, so the read is counted and traced even when the bad spot fails it
    // next.
    if (env_.ShouldFail(Op::kRead, base_->Path())) return env_.Failure(Op::kRead, base_->Path());
    if (env_.ReadTouchesBadSpot(offset, out.size())) return env_.Failure(Op::kRead, base_->Path());
    return base_->Read(offset, out);
  }
  uint64_t Size() const override { return base_->Size(); }
  const std::string& Path() const override { return base_->Path(); }

 private:
  FaultEnv& env_;
  std::unique_ptr<jet::RandomAccessFile> base_;
};

class FaultWriteFile final : public jet::WritableFile {
 public:
  FaultWriteFile(FaultEnv& env, std::unique_ptr<jet::WritableFile> base) : env_(env), base_(std::move(base)) {}
  jet::Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (env_.ShouldFail(Op::kWrite, base_->Path())) {
      // For kShortWrite, the first half of the bytes, rounded down (7 bytes give 3), reach the
      // real file before the error; the real write's status is dropped, so the caller sees only
      // the injected error.
      if (env_.fault() == Fault::kShortWrite) (void)base_->Write(offset, data.first(data.size() / 2));
      return env_.Failure(Op::kWrite, base_->Path());
    }
    return base_->Write(offset, data);
  }
  jet::Status Sync() override {
    if (env_.ShouldFail(Op::kSync, base_->Path())) return env_.Failure(Op::kSync, base_->Path());
    return base_->Sync();
  }
  jet::Status Close() override {
    // A second Close returns OK without being counted, so each file adds at most one close to the
    // counts.
    if (closed_) return jet::Status::OK();
    closed_ = true;
    jet::Status s = base_->Close();  // the descriptor is gone either way, as with close(2)
    // The real close has already run, so an injected close failure still releases the file, as the
    // comment above says.
    if (env_.ShouldFail(Op::kClose, base_->Path())) return env_.Failure(Op::kClose, base_->Path());
    return s;
  }
  const std::string& Path() const override { return base_->Path(); }

 private:
  FaultEnv& env_;
  std::unique_ptr<jet::WritableFile> base_;
  bool closed_ = false;
};

}  // namespace

const char* OpName(Op op) {
  static constexpr const char* kNames[] = {"open-read", "create", "open-write", "read", "write",
                                           "sync", "close", "stat", "delete", "rename",
                                           "sync-dir", "chmod", "resolve", "lock", "list"};
  size_t i = static_cast<size_t>(op);
  // Op::kCount, or any value past the table, gives "?".
  return i < std::size(kNames) ? kNames[i] : "?";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kIOError: return "I/O error";
    case Fault::kNoSpace: return "no space left";
    case Fault::kPermissionDenied: return "permission denied";
    case Fault::kShortWrite: return "short write";
  }
  return "?";
}

// Counting and the trace restart here, so nth is counted from this call; the bad spot set by
// FailReadsOf is left as it is.
void FaultEnv::Arm(uint64_t nth, Fault fault, Op only) {
  nth_ = nth;
  fault_ = fault;
  only_ = only;
  fired_ = false;
  total_ = 0;
  per_op_.fill(0);
  trace_.clear();
}

// Counters, trace and fired_ are kept, so a test can still read them after disarming.
void FaultEnv::Disarm() {
  std::lock_guard<std::mutex> lock(mu_);
  nth_ = 0;
  bad_from_ = bad_to_ = 0;
}

void FaultEnv::FailReadsOf(uint64_t offset, uint64_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  // nth_ 0 means no counted operation is failed, so only reads that touch the spot fail, reported
  // as kIOError.
  nth_ = 0;
  fault_ = Fault::kIOError;
  fired_ = false;
  bad_from_ = offset;
  bad_to_ = offset + length;
}

bool FaultEnv::ReadTouchesBadSpot(uint64_t offset, uint64_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // Half-open overlap test. With the spot at [100, 200), a read at 190 of 20 bytes touches it; a
  // read at 200, or one at 80 of 20 bytes (ending at 100), does not.
  if (bad_from_ == bad_to_ || offset >= bad_to_ || offset + size <= bad_from_) return false;
  // The spot keeps failing every read that touches it; fired_ only records that one did.
  fired_ = true;
  return true;
}

bool FaultEnv::ShouldFail(Op op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  ++total_;
  uint64_t count = ++per_op_[static_cast<size_t>(op)];
  trace_.push_back(std::string(OpName(op)) + " " + path);
  // Counting and tracing happen before this test, so an unarmed run still counts. Once fired_ is
  // set, nothing more fails until the next Arm.
  if (nth_ == 0 || fired_) return false;
  // Without a kind, the position is the overall count. With a kind, other kinds get 0, which never
  // matches an armed nth_. For Arm(3, kNoSpace, Op::kWrite), reads do not count and the third
  // write fails.
  uint64_t position = only_ == Op::kCount ? total_ : (op == only_ ? count : 0);
  if (position != nth_) return false;
  fired_ = true;
  return true;
}

jet::Status FaultEnv::Failure(Op op, const std::string& path) const {
  // For example "/tmp/x.mdb: write: injected no space left". Every fault kind becomes an IOError
  // status; only the message differs.
  std::string msg = path + ": " + OpName(op) + ": injected " + FaultName(fault_);
  return jet::Status::IOError(msg);
}

// The operation is counted and may fail before the real Env is touched, so a failed create or open
// leaves no file behind.
#define QDL_FAULT_POINT(op, path) \
  if (ShouldFail(op, path)) return Failure(op, path)

jet::Result<std::unique_ptr<jet::RandomAccessFile>> FaultEnv::OpenForRead(const std::string& path) {
  QDL_FAULT_POINT(Op::kOpenRead, path);
  JET_ASSIGN_OR_RETURN(auto file, base_.OpenForRead(path));
  // Wrapping the opened file makes its reads count and fail through this env too.
  return std::unique_ptr<jet::RandomAccessFile>(new FaultReadFile(*this, std::move(file)));
}

jet::Result<std::unique_ptr<jet::WritableFile>> FaultEnv::CreateExclusive(const std::string& path) {
  QDL_FAULT_POINT(Op::kCreate, path);
  JET_ASSIGN_OR_RETURN(auto file, base_.CreateExclusive(path));
  return std::unique_ptr<jet::WritableFile>(new FaultWriteFile(*this, std::move(file)));
}

jet::Result<std::unique_ptr<jet::WritableFile>> FaultEnv::OpenForWrite(const std::string& path) {
  QDL_FAULT_POINT(Op::kOpenWrite, path);
  JET_ASSIGN_OR_RETURN(auto file, base_.OpenForWrite(path));
  return std::unique_ptr<jet::WritableFile>(new FaultWriteFile(*this, std::move(file)));
}

jet::Result<jet::FileInfo> FaultEnv::Stat(const std::string& path) {
  QDL_FAULT_POINT(Op::kStat, path);
  return base_.Stat(path);
}

jet::Status FaultEnv::Delete(const std::string& path) {
  QDL_FAULT_POINT(Op::kDelete, path);
  return base_.Delete(path);
}

jet::Status FaultEnv::Rename(const std::string& from, const std::string& to) {
  // Counted and traced under the source path only.
  QDL_FAULT_POINT(Op::kRename, from);
  return base_.Rename(from, to);
}

jet::Status FaultEnv::SyncDir(const std::string& dir) {
  QDL_FAULT_POINT(Op::kSyncDir, dir);
  return base_.SyncDir(dir);
}

jet::Status FaultEnv::CopyOwnershipAndMode(const jet::FileInfo& info, const std::string& path) {
  // This and SetModeOfCopy share the kChmod count.
  QDL_FAULT_POINT(Op::kChmod, path);
  return base_.CopyOwnershipAndMode(info, path);
}

jet::Status FaultEnv::SetModeOfCopy(const std::string& path, uint32_t source_mode) {
  QDL_FAULT_POINT(Op::kChmod, path);
  return base_.SetModeOfCopy(path, source_mode);
}

jet::Result<std::vector<std::string>> FaultEnv::ListFolder(const std::string& dir) {
  QDL_FAULT_POINT(Op::kList, dir);
  return base_.ListFolder(dir);
}

jet::Result<std::string> FaultEnv::ResolveLinks(const std::string& path) {
  QDL_FAULT_POINT(Op::kResolve, path);
  return base_.ResolveLinks(path);
}

jet::Result<std::unique_ptr<jet::FileLock>> FaultEnv::Lock(const std::string& path, bool create) {
  QDL_FAULT_POINT(Op::kLock, path);
  return base_.Lock(path, create);
}

std::string DescribeFailure(const FaultEnv& env, uint64_t nth, Fault fault) {
  // nth is 1-based into the trace of the run that recorded it, usually the unarmed counting run;
  // "?" when the trace is shorter.
  std::string op = nth <= env.trace().size() ? env.trace()[nth - 1] : "?";
  return "operation " + std::to_string(nth) + " (" + op + ") failing with " + FaultName(fault);
}

}  // namespace qdltest
