// Encrypted databases for tests: a whole file's bytes taken into the clear
// and encrypted again (so that damage made in the clear is real damage to an
// encrypted database, not noise), and an Env whose random source is fixed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/forwarding_env.h"
#include "tests/support/scratch_files.h"

namespace qdltest {

// The database key page 0 of a Jet file stores (0: not encrypted).
uint32_t StoredKeyOf(const std::vector<uint8_t>& file);
// Page size of a Jet file from its version byte.
uint32_t PageSizeOfFile(const std::vector<uint8_t>& file);

// Decrypts every page after page 0 and sets the stored key to 0: the same
// database unencrypted. Returns the key it had.
uint32_t DecryptImage(std::vector<uint8_t>& file);
// The reverse: stores `key` in page 0 and encrypts every later page with it
// (pages of `page_size` bytes; 0: the size the header gives).
void EncryptImage(std::vector<uint8_t>& file, uint32_t key, uint32_t page_size = 0);

// Changes the file at `path` as `edit` changes its bytes in the clear (an
// encrypted file is encrypted again with its key afterwards).
void EditInTheClear(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& edit);

// Random bytes from a fixed list, one value of 4 bytes per call in turn
// (then the list again); counts the calls.
class FixedRandomEnv : public ForwardingEnv {
 public:
  FixedRandomEnv(jet::Env& base, std::vector<uint32_t> values) : ForwardingEnv(base), values_(std::move(values)) {}
  jet::Status RandomBytes(std::span<uint8_t> out) override;
  int calls() const { return calls_; }
  bool fail = false;  // the random source fails

 private:
  std::vector<uint32_t> values_;
  int calls_ = 0;
};

// The encrypted databases the tests run on: the encrypted fixtures as they
// are, and unencrypted Jet 3 and Jet 4 fixtures given a key by an encrypting
// compaction (key 0x1234ABCD).
struct EncryptedSource {
  const char* fixture;
  bool encrypt_first;
};
inline constexpr uint32_t kEncryptedSourceKey = 0x1234ABCDu;
inline constexpr EncryptedSource kEncryptedSources[] = {
    {"realworld/50_db-enc.mdb", false},
    {"realworld/51_db97-enc.mdb", false},
    {"V2000/testV2000.mdb", true},
    {"V1997/test2V1997.mdb", true},
};
// The source made in `dir` as a file named `name`; throws when the
// encrypting compaction fails.
std::string MakeEncryptedSource(const ScratchDir& dir, const EncryptedSource& source,
                                const std::string& name = "encrypted.mdb");

// Every row of every user table of the database as the engine reads it (the
// JSON Lines dump, tables by name), or a line saying why it cannot be read.
// The catalog's rows are left out: they name definition pages, which a
// compaction moves.
std::string UserRows(jet::Env& env, const std::string& path);

}  // namespace qdltest
