// Whether a compacted copy is encrypted, and with which database key.
#pragma once

#include <cstdint>
#include <string>

#include "jet/io/env.h"
#include "jet/util/result.h"

namespace jet {

enum class CopyEncryption {
  kKeep,     // as the source: its database key, or none
  kDecrypt,  // no encryption: database key 0, pages in the clear
  kEncrypt,  // encrypted with a fresh database key (also when the source is)
};

// The database key of the copy of a database whose key is `source_key`: a
// fresh one is drawn from `env`'s random source and is neither 0 (no
// encryption) nor the source's. `path` names the source in errors.
Result<uint32_t> DatabaseKeyOfCopy(Env& env, CopyEncryption how, uint32_t source_key, const std::string& path);

}  // namespace jet
