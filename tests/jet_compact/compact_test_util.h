// Helpers of the compaction tests: fixture paths, scratch folders, whole-file
// reads and byte patches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compacttest {

std::string Fixture(const std::string& relative);
// Every Jet fixture (.mdb), relative to the fixtures folder, sorted.
std::vector<std::string> MdbFixtures();

// A fresh folder, removed with everything in it when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Copies a fixture in (writable) and returns its path.
  std::string CopyFixture(const std::string& relative, const std::string& name = "db.mdb") const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);
std::vector<std::string> FolderEntries(const std::string& dir);

}  // namespace compacttest
