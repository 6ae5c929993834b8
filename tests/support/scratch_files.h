// Files for tests: fixture paths, scratch folders holding writable copies of
// fixtures, and whole-file reads and writes. The fixtures are read-only;
// tests change copies only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdltest {

// Path of a fixture below QDL_FIXTURES_DIR, e.g. "V2000/testV2000.mdb".
std::string FixturePath(const std::string& relative);
// Every Jet fixture (.mdb), relative to the fixtures folder, sorted.
std::vector<std::string> MdbFixtures();
// Every .accdb fixture but the one under Office's document encryption.
std::vector<std::string> AceFixtures();

// A fresh folder under the system's temporary folder, removed with
// everything in it (write permission given back first) when the object goes
// away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Copies a fixture in as a writable file (mode 0644) named `name` and
  // returns its path.
  std::string CopyFixture(const std::string& relative, const std::string& name = "db.mdb") const;

 private:
  std::string path_;
};

// The whole file; throws when it cannot be read.
std::vector<uint8_t> ReadAll(const std::string& path);
// Replaces the file's contents; throws when it cannot be written.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
// Overwrites bytes in place.
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// Names in `dir`, sorted (no "." or "..").
std::vector<std::string> FolderEntries(const std::string& dir);
// Whether `path` names anything, a dangling symbolic link included.
bool Exists(const std::string& path);

}  // namespace qdltest
