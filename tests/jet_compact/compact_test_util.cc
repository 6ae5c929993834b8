/*
 * Finds the .mdb fixtures under the fixture folder set at build time, makes scratch folders that
 * remove themselves, and reads or patches whole files. MdbFixtures and FolderEntries sort their
 * names, so loops over them always run in the same order. CopyFixture sets the copy to owner read
 * and write so that WriteAt can patch it. The ScratchDir destructor adds owner permissions to the
 * folder before removing it, so a folder a test made read-only can still be emptied.
 */
#include "compact_test_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace compacttest {

std::string Fixture(const std::string& relative) { return std::string(QDL_FIXTURES_DIR) + "/" + relative; }

std::vector<std::string> MdbFixtures() {
  std::vector<std::string> out;
  // Names are kept relative to the fixture folder with '/' separators, such as
  // "V2000/testV2000.mdb", which is the form Fixture and CopyFixture take.
  for (const auto& e : fs::recursive_directory_iterator(QDL_FIXTURES_DIR))
    if (e.is_regular_file() && e.path().extension() == ".mdb")
      out.push_back(fs::relative(e.path(), QDL_FIXTURES_DIR).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "qdl-compact-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl then names the folder it created; a
  // constructor has no status to return, so failure throws.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overloads keep the destructor from throwing, and their errors are ignored.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ScratchDir::CopyFixture(const std::string& relative, const std::string& name) const {
  std::string to = File(name);
  fs::copy_file(Fixture(relative), to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return to;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening with in|out neither truncates nor creates the file: the bytes at offset are
  // overwritten in place.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace compacttest
