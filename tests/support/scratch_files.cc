/*
 * Locates fixtures under the compiled-in QDL_FIXTURES_DIR, creates temporary folders that delete
 * themselves, and reads or writes whole files or byte ranges. The fixture lists are sorted
 * relative paths, so tests that loop over them run in a stable order. Stream helpers throw
 * std::runtime_error when they fail, and the std::filesystem calls without an error_code throw
 * filesystem_error. CopyFixture gives each test its own writable copy inside a ScratchDir, so the
 * fixtures themselves are never written.
 */
#include "tests/support/scratch_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qdltest {

std::string FixturePath(const std::string& relative) { return std::string(QDL_FIXTURES_DIR) + "/" + relative; }

std::vector<std::string> MdbFixtures() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(QDL_FIXTURES_DIR))
    if (e.is_regular_file() && e.path().extension() == ".mdb")
      out.push_back(fs::relative(e.path(), QDL_FIXTURES_DIR).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> AceFixtures() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(QDL_FIXTURES_DIR))
    if (e.is_regular_file() && e.path().extension() == ".accdb" && e.path().filename() != "db2007-enc.accdb")
      out.push_back(fs::relative(e.path(), QDL_FIXTURES_DIR).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "qdl-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself and creates the folder, so tmpl then holds
  // the new path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests take write permission away from files and folders; give it back
  // so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Only real folders get owner rwx back, since deleting an entry needs write and search
    // permission on its folder; links to folders are not followed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The walk does not visit the starting folder, so it gets its permission back here.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ScratchDir::CopyFixture(const std::string& relative, const std::string& name) const {
  std::string to = File(name);
  fs::copy_file(FixturePath(relative), to, fs::copy_options::overwrite_existing);
  // replace sets the mode to exactly 0644, so whatever the fixture's mode was does not carry over.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  return to;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The check after writing also catches a failed open, because the stream stays in its failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening in|out without trunc needs an existing file and keeps the bytes outside the range.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow the last link, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qdltest
