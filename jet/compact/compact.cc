#include "jet/compact/compact.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "jet/check/check.h"
#include "jet/compact/compact_verify.h"
#include "jet/read/database.h"
#include "jet/compact/compactor.h"
#include "jet/format/header_page.h"
#include "jet/io/in_use.h"
#include "jet/read/page_cipher.h"
#include "jet/io/replace_file.h"
#include "jet/io/write_beside.h"
#include "jet/util/run_both.h"

namespace jet::compact {

namespace {

// Access 2007 and later encrypt with Office's document encryption, not
// with Jet's page encryption: an ACE database is not given a database key.
Status EncryptableFormat(const RandomAccessFile& source) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source.Size(), kHeaderProbeSize)));
  JET_RETURN_IF_ERROR(source.Read(0, head));
  auto format = DetectFormat(head, source.Size(), source.Path());
  if (format.ok() && format->ace)
    return Status::NotSupported(source.Path() +
                                ": an ACE database (.accdb) is not encrypted by this program (Access 2007 and later "
                                "encrypt with Office's document encryption); nothing was written");
  return Status::OK();
}

// Reads the copy's pages back through the same decryption as every reader
// and compares them with what the compactor read from the source.
Status VerifyInTheClear(Env& env, const std::string& destination, uint32_t database_key, const CompactStats& stats) {
  JET_ASSIGN_OR_RETURN(auto copy, env.OpenForRead(destination));
  JET_ASSIGN_OR_RETURN(ClearFile clear, ReadInTheClear(*copy));
  if (clear.database_key != database_key)
    return Status::Corruption(destination + ": the copy's header holds another database key than it was written with");
  return VerifyCopy(clear.file(), stats.digests);
}

// Reads the flushed or unflushed copy back: its digest against the one the
// compactor took of the source, and the whole-file check, side by side.
// `only_indexes_disagree` is set when the rows read back as the compactor
// copied them and the check found fault with index entries only: entries
// carried over as stored that do not agree with their rows.
Status VerifyAndCheck(Env& env, const std::string& destination, uint32_t database_key, const CompactStats& stats,
                      Progress* progress, bool* only_indexes_disagree) {
  *only_indexes_disagree = false;
  Status verified, checked;
  RunBoth(
      [&] {
        verified = VerifyInTheClear(env, destination, database_key, stats);
      },
      [&] {
        auto db = Database::Open(env, destination);
        if (!db.ok()) {
          checked = db.status();
          return;
        }
        CheckOptions options;
        options.progress = progress;
        options.progress_step = "verifying";
        auto report = CheckDatabase(**db, options);
        if (!report.ok()) {
          checked = report.status();
        } else if (!report->sound()) {
          *only_indexes_disagree = std::all_of(report->defects.begin(), report->defects.end(),
                                               [](const Defect& d) { return d.kind == DefectKind::kIndex; });
          checked = Status::Corruption(destination + ": the compacted copy fails the check: " +
                                       FormatDefect(report->defects.front()) +
                                       (report->defects.size() > 1
                                            ? " (and " + std::to_string(report->defects.size() - 1) + " more)"
                                            : ""));
        }
      });
  if (!verified.ok()) {
    *only_indexes_disagree = false;
    return verified.WithContext("verification of the compacted copy failed");
  }
  return checked;
}

// The compactor reads `source` through a CountingFile, counted as pages
// copied, when someone wants to know; the counter and the counting file
// stay with this.
class SourceReader {
 public:
  SourceReader(const RandomAccessFile& source, Progress* progress) : source_(source) {
    if (!progress) return;
    // A source that does not read as a Jet file is refused by the
    // compactor, which says why; there is nothing to count then.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source.Size(), kHeaderProbeSize)));
    if (!source.Read(0, head).ok()) return;
    auto version = DetectVersion(head, source.Size(), source.Path());
    if (!version.ok()) return;
    const uint32_t page_size = PageSizeOf(*version);
    counter_ = std::make_unique<PageCounter>(progress, "copying", source.Size() / page_size);
    counting_ = std::make_unique<CountingFile>(source, *counter_, page_size);
  }
  const RandomAccessFile& file() const { return counting_ ? *counting_ : source_; }
  void Finish() {
    if (counter_) counter_->Finish();
  }

 private:
  const RandomAccessFile& source_;
  std::unique_ptr<PageCounter> counter_;
  std::unique_ptr<CountingFile> counting_;
};

// Writes the verified copy of `source`, which the caller holds, to
// `destination`, created here; on failure it is removed again. The copy is
// written with owner-only permissions; complete, a copy that stays beside its
// source is as open as the source (as `cp` makes it), while one that is to
// replace the database keeps owner-only permissions until the replace gives
// it the database's own.
Status CompactFrom(Env& env, const std::string& source, const std::string& destination, Progress* progress,
                   bool stays_a_copy, const IndexRebuilder* rebuild, CopyEncryption encryption) {
  if (env.Exists(destination))
    return Status::AlreadyExists(destination + ": the destination of the compaction already exists");
  JET_ASSIGN_OR_RETURN(auto info, env.Stat(source));
  if (!info.is_regular) return Status::InvalidArgument(source + ": not a regular file");

  // The source is opened once for the whole call: closing any descriptor of
  // a file drops the process's byte-range locks on it, so everything below
  // reads this one instead of opening its own.
  JET_ASSIGN_OR_RETURN(auto in, env.OpenForRead(source));
  if (encryption == CopyEncryption::kEncrypt) JET_RETURN_IF_ERROR(EncryptableFormat(*in));
  // The compactor reads and writes pages in the clear; an encrypted source
  // is decrypted as it is read, and the copy encrypted as it is written, so
  // that no page of an encrypted database reaches the disk in the clear.
  JET_ASSIGN_OR_RETURN(ClearFile clear, ReadInTheClear(*in));
  JET_ASSIGN_OR_RETURN(const uint32_t key, DatabaseKeyOfCopy(env, encryption, clear.database_key, source));
  CompactStats stats;
  bool only_indexes_disagree = false;
  NewFileSteps steps;
  // A file that is no Jet database has no pages to encrypt; the compactor
  // refuses it before it writes anything.
  if (clear.page_size != 0)
    steps.wrap = [&](std::unique_ptr<WritableFile> out) -> std::unique_ptr<WritableFile> {
      return std::make_unique<EncryptingFile>(std::move(out), key, clear.page_size);
    };
  steps.write = [&](WritableFile& out) -> Status {
    SourceReader reader(clear.file(), progress);
    JET_RETURN_IF_ERROR(WriteCompactCopy(reader.file(), out, &stats));
    reader.Finish();
    return Status::OK();
  };
  steps.verify = [&] { return VerifyAndCheck(env, destination, key, stats, progress, &only_indexes_disagree); };
  Status s = WriteVerifiedFile(env, destination, "the unfinished compacted copy", steps);
  if (!s.ok()) {
    // Only a copy that was written, flushed and removed again, whose rows all
    // came over and whose index entries alone disagree, is tried again.
    if (!only_indexes_disagree || !rebuild || !*rebuild || !s.IsCorruption() || env.Exists(destination)) return s;
    // Every row came over as it was, but index entries carried over as
    // stored do not agree with their rows (keys another program wrote, for
    // one). Access's own compaction builds every index anew from the rows;
    // so does this second attempt, which must keep every row.
    Status rebuilt = (*rebuild)(env, *in, destination, stats.rows, key, progress);
    if (!rebuilt.ok()) {
      if (rebuilt.IsIOError() || rebuilt.IsBusy()) return rebuilt;
      return s.WithMessage(s.message() + "; building the indexes anew from the rows failed too: " + rebuilt.message());
    }
  }
  if (stays_a_copy) {
    Status mode = env.SetModeOfCopy(destination, info.mode);
    if (!mode.ok()) return RemoveAfterFailure(env, mode, destination, "the compacted copy");
  }
  return Status::OK();
}

}  // namespace

Status Compact(Env& env, const std::string& source, const std::string& destination, Progress* progress,
               const IndexRebuilder* rebuild, CopyEncryption encryption) {
  if (env.Exists(destination))
    return Status::AlreadyExists(destination + ": the destination of the compaction already exists");
  // Held until the copy is verified: nobody may change the source meanwhile.
  JET_ASSIGN_OR_RETURN(DatabaseHold hold, HoldDatabase(env, source));
  return CompactFrom(env, hold.real_path(), destination, progress, /*stays_a_copy=*/true, rebuild, encryption);
}

Status CompactHeld(Env& env, const DatabaseHold& source, const std::string& destination,
                   const IndexRebuilder* rebuild) {
  return CompactFrom(env, source.real_path(), destination, nullptr, /*stays_a_copy=*/true, rebuild,
                     CopyEncryption::kKeep);
}

Status CompactInPlace(Env& env, const std::string& path, bool* replaced, Progress* progress,
                      const IndexRebuilder* rebuild, CopyEncryption encryption) {
  if (replaced) *replaced = false;
  // Held until the copy has taken the database's place: no program may open
  // and change the database between the copy and the rename. The hold
  // follows a symbolic link to the file it names; that file is replaced.
  JET_ASSIGN_OR_RETURN(DatabaseHold hold, HoldDatabase(env, path));
  const std::string& real = hold.real_path();
  const std::string temp = TemporaryNameBeside(env, real, "compact");
  JET_RETURN_IF_ERROR(CompactFrom(env, real, temp, progress, /*stays_a_copy=*/false, rebuild, encryption));
  return ReplaceHeldWithVerified(env, temp, "the compacted copy", hold, replaced);
}

}  // namespace jet::compact
