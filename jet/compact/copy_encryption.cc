#include "jet/compact/copy_encryption.h"

#include <array>

namespace jet {

Result<uint32_t> DatabaseKeyOfCopy(Env& env, CopyEncryption how, uint32_t source_key, const std::string& path) {
  switch (how) {
    case CopyEncryption::kKeep:
      return source_key;
    case CopyEncryption::kDecrypt:
      return uint32_t{0};
    case CopyEncryption::kEncrypt:
      break;
  }
  // A working source repeats a value in a few draws with a chance of about
  // 2^-32 each; one that keeps giving 0 or the old key is broken.
  constexpr int kDraws = 8;
  for (int i = 0; i < kDraws; ++i) {
    std::array<uint8_t, 4> bytes{};
    Status s = env.RandomBytes(bytes);
    if (!s.ok()) return s.WithContext(path + ": no new database key for the encrypted copy");
    const uint32_t key = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                         uint32_t{bytes[3]} << 24;
    if (key != 0 && key != source_key) return key;
  }
  return Status::IOError(path + ": the system's random source gave no usable database key in " +
                         std::to_string(kDraws) + " draws");
}

}  // namespace jet
