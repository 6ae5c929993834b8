/*
 * Turns whole Jet file images between encrypted and clear form with the engine's page cipher,
 * supplies a fixed random source to an encrypting compaction, and dumps user rows. EditInTheClear
 * chains DecryptImage, the caller's edit and EncryptImage, so the file is encrypted again with the
 * key it had. MakeEncryptedSource gives its FixedRandomEnv only kEncryptedSourceKey as the value
 * the compaction draws.
 */
#include "tests/support/encrypted_image.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "jet/engine.h"
#include "jet/format/header_page.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/read/page_cipher.h"
#include "tests/support/scratch_files.h"

namespace qdltest {

uint32_t StoredKeyOf(const std::vector<uint8_t>& file) {
  // Only the first kHeaderProbeSize bytes are handed to the engine.
  if (file.size() < jet::kHeaderProbeSize) throw std::runtime_error("too short for a Jet header");
  return jet::StoredDatabaseKey(std::span<const uint8_t>(file).first(jet::kHeaderProbeSize));
}

uint32_t PageSizeOfFile(const std::vector<uint8_t>& file) {
  auto version = jet::DetectVersion(file, file.size(), "image");
  if (!version.ok()) throw std::runtime_error(version.status().ToString());
  return jet::PageSizeOf(*version);
}

uint32_t DecryptImage(std::vector<uint8_t>& file) {
  // The key is read before PutStoredDatabaseKey overwrites it with 0, so it can be returned.
  const uint32_t key = StoredKeyOf(file);
  jet::CryptPages(key, PageSizeOfFile(file), 0, file);
  jet::PutStoredDatabaseKey(0, 0, file);
  return key;
}

void EncryptImage(std::vector<uint8_t>& file, uint32_t key, uint32_t page_size) {
  jet::PutStoredDatabaseKey(key, 0, file);
  // A page size of 0 means the one PageSizeOfFile reads from the version byte.
  jet::CryptPages(key, page_size ? page_size : PageSizeOfFile(file), 0, file);
}

void EditInTheClear(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> bytes = ReadAll(path);
  const uint32_t key = DecryptImage(bytes);
  edit(bytes);
  EncryptImage(bytes, key);
  WriteAll(path, bytes);
}

jet::Status FixedRandomEnv::RandomBytes(std::span<uint8_t> out) {
  if (fail) return jet::Status::IOError("/dev/urandom: read: Input/output error");
  // Every 4-byte step writes the same value of this call, low byte first, so 6 bytes from the list
  // {A} are A's four bytes and then its low two. An empty list gives zeros, and calls_ advances
  // once per call.
  for (size_t i = 0; i < out.size(); i += 4) {
    const uint32_t v = values_.empty() ? 0 : values_[static_cast<size_t>(calls_) % values_.size()];
    for (size_t b = 0; b < 4 && i + b < out.size(); ++b) out[i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  ++calls_;
  return jet::Status::OK();
}

std::string MakeEncryptedSource(const ScratchDir& dir, const EncryptedSource& source, const std::string& name) {
  // A fixture to be encrypted is copied as "plain-" plus the name, compacted with encryption into
  // the name, and the plain copy is then removed.
  const std::string copy = dir.CopyFixture(source.fixture, source.encrypt_first ? "plain-" + name : name);
  if (!source.encrypt_first) return copy;
  FixedRandomEnv env(jet::Env::Default(), {kEncryptedSourceKey});
  const std::string encrypted = dir.File(name);
  jet::Status made = jet::CompactDatabase(env, copy, encrypted, nullptr, jet::CopyEncryption::kEncrypt);
  if (!made.ok()) throw std::runtime_error("encrypting " + copy + ": " + made.ToString());
  std::filesystem::remove(copy);
  return encrypted;
}

std::string UserRows(jet::Env& env, const std::string& path) {
  auto db = jet::Database::Open(env, path);
  if (!db.ok()) return "cannot open: " + db.status().ToString();
  std::vector<std::string> names;
  for (const auto& t : (*db)->Tables())
    if (!t.is_system()) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  std::ostringstream out;
  // With no user tables the result is the empty string and no dump is made.
  jet::Status s = names.empty() ? jet::Status::OK() : jet::DumpTables(**db, names, out);
  return s.ok() ? out.str() : "cannot dump: " + s.ToString();
}

}  // namespace qdltest
