#include "jet/compact.h"

#include <memory>

#include "jet/check.h"
#include "jet/compact_verify.h"
#include "jet/database.h"
#include "jet/compactor.h"
#include "jet/in_use.h"
#include "jet/run_both.h"

namespace jet::compact {

namespace {

// The source opened once for the whole call: closing any descriptor of a
// file drops the process's byte-range locks on it, so the compaction and the
// verification borrow this one instead of opening their own.
class BorrowedFile final : public RandomAccessFile {
 public:
  explicit BorrowedFile(const RandomAccessFile& file) : file_(file) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override { return file_.Read(offset, out); }
  uint64_t Size() const override { return file_.Size(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  const RandomAccessFile& file_;
};

// Reads the flushed or unflushed copy back: its digest against the one the
// compactor took of the source, and the whole-file check, side by side.
Status VerifyAndCheck(Env& env, const std::string& destination, const CompactStats& stats) {
  Status verified, checked;
  RunBoth(
      [&] {
        auto copy = env.OpenForRead(destination);
        verified = copy.ok() ? VerifyCopy(std::move(copy).value(), stats.digests) : copy.status();
      },
      [&] {
        auto db = Database::Open(env, destination);
        if (!db.ok()) {
          checked = db.status();
          return;
        }
        auto report = CheckDatabase(**db);
        if (!report.ok()) {
          checked = report.status();
        } else if (!report->sound()) {
          checked = Status::Corruption(destination + ": the compacted copy fails the check: " +
                                       FormatDefect(report->defects.front()) +
                                       (report->defects.size() > 1
                                            ? " (and " + std::to_string(report->defects.size() - 1) + " more)"
                                            : ""));
        }
      });
  if (!verified.ok()) return verified.WithContext("verification of the compacted copy failed");
  return checked;
}

// Writes, flushes and verifies; the caller removes the file on failure.
Status WriteAndVerify(Env& env, const RandomAccessFile& source, WritableFile& out, const std::string& destination) {
  CompactStats stats;
  JET_RETURN_IF_ERROR(WriteCompactCopy(std::make_unique<BorrowedFile>(source), out, &stats));
  // Reading the copy back does not need it on disk (it reads what was
  // written either way), so the flush goes on beside the verification; the
  // copy counts only when both have succeeded.
  Status flushed, verified;
  RunBoth(
      [&] {
        flushed = out.Sync();
        if (flushed.ok()) flushed = out.Close();
        // The folder alone would not tell the user which file failed.
        if (flushed.ok()) flushed = env.SyncDir(DirName(destination)).WithContext(destination);
      },
      [&] { verified = VerifyAndCheck(env, destination, stats); });
  JET_RETURN_IF_ERROR(flushed);
  return verified;
}

// Compacts `source`, which the caller holds, into the new file `destination`.
Status CompactFrom(Env& env, const std::string& source, const std::string& destination) {
  if (env.Exists(destination))
    return Status::AlreadyExists(destination + ": the destination of the compaction already exists");
  JET_ASSIGN_OR_RETURN(auto info, env.Stat(source));
  if (!info.is_regular) return Status::InvalidArgument(source + ": not a regular file");

  JET_ASSIGN_OR_RETURN(auto in, env.OpenForRead(source));
  JET_ASSIGN_OR_RETURN(auto out, env.CreateExclusive(destination));
  Status s = WriteAndVerify(env, *in, *out, destination);
  // Written with owner-only permissions; complete, the copy is as open as
  // its source (as `cp` makes it).
  if (s.ok()) s = env.SetModeOfCopy(destination, info.mode);
  if (!s.ok()) {
    out->Close();
    out.reset();
    Status removed = env.Delete(destination);
    if (!removed.ok()) return s.WithContext("and the partial copy could not be removed (" + removed.message() + ")");
    return s;
  }
  return Status::OK();
}

}  // namespace

Status Compact(Env& env, const std::string& source, const std::string& destination) {
  if (env.Exists(destination))
    return Status::AlreadyExists(destination + ": the destination of the compaction already exists");
  // Held until the copy is verified: nobody may change the source meanwhile.
  JET_ASSIGN_OR_RETURN(DatabaseHold hold, HoldDatabase(env, source));
  return CompactFrom(env, hold.real_path(), destination);
}

Status CompactHeld(Env& env, const DatabaseHold& source, const std::string& destination) {
  return CompactFrom(env, source.real_path(), destination);
}

}  // namespace jet::compact
