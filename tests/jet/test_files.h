// Fixture paths and writable copies of fixtures for tests that damage them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jet::testing {

// Path of a fixture below QDL_FIXTURES_DIR, e.g. "V2000/testV2000.mdb".
std::string Fixture(const std::string& relative);
// Every Jet fixture (.mdb), relative paths, sorted.
std::vector<std::string> AllMdbFixtures();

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
  std::string dir_;
  std::string path_;
};

}  // namespace jet::testing
