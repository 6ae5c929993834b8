/*
 * Holds the repair's temporary data in a file created beside another path on the first Write. Each
 * block is passed through an optional offset-keyed cipher on the way out and again on the way in.
 * Reads are allowed only below the highest byte written. The file is deleted by Remove or by the
 * destructor.
 */
#include "jet/repair/scratch_file.h"

#include <algorithm>
#include <vector>

#include "jet/io/replace_file.h"

namespace jet::repair {

ScratchFile::ScratchFile(Env& env, std::string beside, std::string tag, std::shared_ptr<const ScratchCipher> cipher)
    : env_(env), beside_(std::move(beside)), tag_(std::move(tag)), cipher_(std::move(cipher)) {}

ScratchFile::~ScratchFile() { Remove(); }

Status ScratchFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!out_) {
    if (created()) return Status::IOError(path_ + ": the repair's scratch file was written after it was closed");
    // The exclusive create fails rather than reuse a name that already exists.
    std::string name = TemporaryNameBeside(env_, beside_, tag_);
    auto created_file = env_.CreateExclusive(name);
    if (!created_file.ok()) return created_file.status().WithContext("the repair's scratch file");
    out_ = std::move(created_file).value();
    path_ = std::move(name);
  }
  Status s;
  if (cipher_) {
    // `data` is const, so the cipher works on a copy. Read applies the same call to undo it, so
    // Apply must be its own inverse at each offset.
    std::vector<uint8_t> stored(data.begin(), data.end());
    cipher_->Apply(offset, stored);
    s = out_->Write(offset, stored);
  } else {
    s = out_->Write(offset, data);
  }
  if (!s.ok()) return s.WithContext("the repair's scratch file");
  // Writes of 4096 bytes at 0 and at 8192 give `end_` 12288; the gap between them is within range.
  end_ = std::max<uint64_t>(end_, offset + data.size());
  return Status::OK();
}

Status ScratchFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  // Written as a subtraction so that offset + size cannot overflow. With `end_` 100, a 20-byte
  // read at 90 fails.
  if (!created() || offset > end_ || out.size() > end_ - offset)
    return Status::Corruption(beside_ + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                              std::to_string(offset) + " past what the repair's scratch file " + path_ + " holds");
  // A reader knows the length the file had when it was opened.
  if (!in_ || in_->Size() < offset + out.size()) {
    // A reader opened earlier may not see later writes, so a new one is opened.
    in_.reset();
    auto opened = env_.OpenForRead(path_);
    if (!opened.ok()) return opened.status().WithContext("the repair's scratch file");
    in_ = std::move(opened).value();
  }
  Status s = in_->Read(offset, out);
  if (!s.ok()) return s.WithContext("the repair's scratch file");
  if (cipher_) cipher_->Apply(offset, out);
  return s;
}

Status ScratchFile::Remove() {
  if (!created()) return Status::OK();
  in_.reset();
  if (out_) out_->Close();  // the file goes anyway; a failed close changes nothing
  out_.reset();
  Status deleted = env_.Delete(path_);
  // A failed delete counts only if the file is still there.
  if (!deleted.ok() && env_.Exists(path_))
    return Status::IOError("the repair's scratch file " + path_ + " could not be removed: " + deleted.message());
  path_.clear();
  end_ = 0;
  return Status::OK();
}

}  // namespace jet::repair
