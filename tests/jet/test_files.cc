/*
 * Gives each test its own copy of a fixture file in a scratch directory, and lets the test read or
 * patch that copy's bytes at file offsets. Multi-byte values are written little-endian.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace jet::testing {

TempCopy::TempCopy(const std::string& fixture_relative)
    : path_(dir_.CopyFixture(fixture_relative, fs::path(fixture_relative).filename().string())) {}

TempCopy::~TempCopy() = default;

void TempCopy::Write(uint64_t offset, const std::vector<uint8_t>& bytes) const {
  qdltest::WriteAt(path_, offset, bytes);
}

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void TempCopy::WriteU32(uint64_t offset, uint32_t v) const {
  Write(offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)});
}

void TempCopy::WriteU16(uint64_t offset, uint16_t v) const {
  Write(offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

std::vector<uint8_t> TempCopy::Read(uint64_t offset, size_t size) const {
  std::ifstream f(path_, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  // Zero-filled, so any bytes the read does not reach, such as past the file's end, come back as
  // zero.
  std::vector<uint8_t> out(size);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return out;
}

void TempCopy::Truncate(uint64_t size) const { fs::resize_file(path_, size); }

}  // namespace jet::testing
