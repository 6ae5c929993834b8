// Jet's page encryption at the level of the file: a database whose header
// holds a nonzero database key has every page after page 0 RC4-encrypted,
// each with the key of its page (see PageKey). Readers and writers of pages
// work in the clear; these wrappers put the encryption between them and
// the file, so that nothing above them knows of it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/util/result.h"

namespace jet {

// Encrypts or decrypts (the same XOR) the bytes that lie at byte `offset` of
// a database of `page_size` pages with `database_key`: page 0 and a key of 0
// leave them as they are.
void CryptPages(uint32_t database_key, uint32_t page_size, uint64_t offset, std::span<uint8_t> bytes);

// An encrypted database read in the clear. `file` must stay open as long as
// this reads it.
class DecryptingFile final : public RandomAccessFile {
 public:
  DecryptingFile(const RandomAccessFile& file, uint32_t database_key, uint32_t page_size)
      : file_(file), database_key_(database_key), page_size_(page_size) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override;
  uint64_t Size() const override { return file_.Size(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  const RandomAccessFile& file_;
  uint32_t database_key_;
  uint32_t page_size_;
};

// A database written in the clear that reaches the file with `database_key`:
// page 0's database key is set to it and, when it is not 0, every page
// after page 0 is encrypted with it.
class EncryptingFile final : public WritableFile {
 public:
  EncryptingFile(std::unique_ptr<WritableFile> file, uint32_t database_key, uint32_t page_size)
      : file_(std::move(file)), database_key_(database_key), page_size_(page_size) {}
  Status Write(uint64_t offset, std::span<const uint8_t> data) override;
  Status Sync() override { return file_->Sync(); }
  Status Close() override { return file_->Close(); }
  const std::string& Path() const override { return file_->Path(); }

 private:
  std::unique_ptr<WritableFile> file_;
  uint32_t database_key_;
  uint32_t page_size_;
  std::vector<uint8_t> stored_;  // the bytes of the write under way, as stored
};

// A database file as its pages read in the clear: the file itself, or a
// DecryptingFile over it. It reads the file it was made from, which must
// stay open as long as it is used.
class ClearFile {
 public:
  const RandomAccessFile& file() const { return decrypting_ ? *decrypting_ : *file_; }
  uint32_t database_key = 0;  // as the header stores it
  uint32_t page_size = 0;     // 0: the file is not a Jet 3 or Jet 4 database

 private:
  friend Result<ClearFile> ReadInTheClear(const RandomAccessFile& file);
  const RandomAccessFile* file_ = nullptr;
  std::unique_ptr<DecryptingFile> decrypting_;  // where the pages are encrypted
};

// Reads page 0 of `file` and reads the file through a DecryptingFile when
// its database key is set. A file that is no Jet database comes back as it
// is (page_size 0), for the reader to refuse with its own words; only a
// failed read is an error.
Result<ClearFile> ReadInTheClear(const RandomAccessFile& file);

}  // namespace jet
