/*
 * Makes the pages of a Jet database file read and written in the clear over a file that stores
 * them RC4-encrypted. CryptPages gives each page after page 0 its own key from PageKey and applies
 * the cipher block by block. DecryptingFile decrypts after every read. EncryptingFile copies each
 * write, puts the database key into page 0 and encrypts the rest before writing. ReadInTheClear
 * probes the header to choose between the raw file and a DecryptingFile.
 */
#include "jet/read/page_cipher.h"

#include <algorithm>
#include <vector>

#include "jet/format/header_page.h"
#include "jet/util/rc4.h"

namespace jet {

void CryptPages(uint32_t database_key, uint32_t page_size, uint64_t offset, std::span<uint8_t> bytes) {
  if (database_key == 0) return;
  Rc4ApplyPerBlock(page_size, offset, bytes, [&](uint64_t page, std::vector<uint8_t>& key) {
    // Page 0 gets no key, so it stays as stored; a page number past 32 bits cannot form a page key
    // either.
    if (page == 0 || page > UINT32_MAX) return;
    const auto k = PageKey(database_key, static_cast<uint32_t>(page));
    key.assign(k.begin(), k.end());
  });
}

Status DecryptingFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  JET_RETURN_IF_ERROR(file_.Read(offset, out));
  CryptPages(database_key_, page_size_, offset, out);
  return Status::OK();
}

Status EncryptingFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  // Pages after page 0 of a database without key reach the file as they
  // are: no copy of every byte written.
  if (database_key_ == 0 && page_size_ > 0 && offset >= page_size_) return file_->Write(offset, data);
  // The caller's bytes are const, so the key is put into a reused copy and the cipher is applied
  // to that copy.
  stored_.assign(data.begin(), data.end());
  PutStoredDatabaseKey(database_key_, offset, stored_);
  CryptPages(database_key_, page_size_, offset, stored_);
  return file_->Write(offset, stored_);
}

Result<ClearFile> ReadInTheClear(const RandomAccessFile& file) {
  ClearFile clear;
  clear.file_ = &file;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.Size(), kHeaderProbeSize)));
  JET_RETURN_IF_ERROR(file.Read(0, head));
  auto version = DetectVersion(head, file.Size(), file.Path());
  // A file that is no Jet database or is shorter than the probe comes back unwrapped with
  // page_size 0.
  if (!version.ok() || head.size() < kHeaderProbeSize) return clear;
  clear.page_size = PageSizeOf(*version);
  clear.database_key = StoredDatabaseKey(head);
  if (clear.database_key != 0)
    clear.decrypting_ = std::make_unique<DecryptingFile>(file, clear.database_key, clear.page_size);
  return clear;
}

}  // namespace jet
