// Fixture paths and writable copies of fixtures for tests that damage them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch_files.h"

namespace jet::testing {

// Path of a fixture below QDL_FIXTURES_DIR, e.g. "V2000/testV2000.mdb".
inline std::string Fixture(const std::string& relative) { return qdltest::FixturePath(relative); }
// Every Jet fixture (.mdb), relative paths, sorted.
inline std::vector<std::string> AllMdbFixtures() { return qdltest::MdbFixtures(); }

// A writable copy of a fixture in a fresh temporary folder, removed when the
// object goes away.
class TempCopy {
 public:
  explicit TempCopy(const std::string& fixture_relative);
  ~TempCopy();
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  const std::string& path() const { return path_; }
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes) const;
  void WriteU32(uint64_t offset, uint32_t value) const;
  void WriteU16(uint64_t offset, uint16_t value) const;
  std::vector<uint8_t> Read(uint64_t offset, size_t size) const;
  void Truncate(uint64_t size) const;

 private:
  qdltest::ScratchDir dir_;
  std::string path_;
};

}  // namespace jet::testing
