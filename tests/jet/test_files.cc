#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace jet::testing {

std::string Fixture(const std::string& relative) { return std::string(QDL_FIXTURES_DIR) + "/" + relative; }

std::vector<std::string> AllMdbFixtures() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(QDL_FIXTURES_DIR))
    if (e.is_regular_file() && e.path().extension() == ".mdb")
      out.push_back(fs::relative(e.path(), QDL_FIXTURES_DIR).string());
  std::sort(out.begin(), out.end());
  return out;
}

TempCopy::TempCopy(const std::string& fixture_relative) {
  std::string tmpl = (fs::temp_directory_path() / "jet-reader-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  path_ = dir_ + "/" + fs::path(fixture_relative).filename().string();
  fs::copy_file(Fixture(fixture_relative), path_);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
}

TempCopy::~TempCopy() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TempCopy::Write(uint64_t offset, const std::vector<uint8_t>& bytes) const {
  std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("patching " + path_ + " failed");
}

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
  std::vector<uint8_t> out(size);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return out;
}

void TempCopy::Truncate(uint64_t size) const { fs::resize_file(path_, size); }

}  // namespace jet::testing
