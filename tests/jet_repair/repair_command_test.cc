// mdbmaint repair FILE on real files: what it prints (what it found, what it
// did, counts per table) and its exit status for a damaged, a sound and an
// unsalvageable database.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/jet_repair/damage_corpus.h"
#include "tests/jet_repair/repair_test_util.h"

namespace {

// Status stays -1 when the command cannot be started or does not exit normally, so a crash or
// signal never passes for exit code 0 or 1.
struct CommandRun {
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs the tool through the shell with the path in single quotes and stderr merged into stdout,
// reads the output to its end before pclose, and keeps the exit code only when the process exited
// normally.
CommandRun Mdbmaint(const std::string& file) {
  CommandRun r;
  const std::string command = std::string(MDBMAINT_PATH) + " repair '" + file + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Takes the first damage case whose name ends with `damage`; when none matches, it records a test
// failure and returns no bytes.
std::vector<uint8_t> Case(const std::string& fixture, const std::string& damage) {
  for (auto& c : repairtest::DamageCases(fixture, 1))
    if (c.name.ends_with(damage)) return c.bytes;
  ADD_FAILURE() << fixture << ": no case " << damage;
  return {};
}

// A fresh directory under the system temp path, made by mkdtemp and removed with everything in it
// when the object goes away.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdl-repair-cmd-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  // Each call writes to the same db.mdb, so a second Put replaces the first.
  std::string Put(const std::vector<uint8_t>& bytes) const {
    std::string file = path_ + "/db.mdb";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::string path_;
};

std::vector<uint8_t> Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RepairCommandTest, PrintsWhatItFoundAndDidPerTable) {
  Folder dir;
  const auto damaged = Case("V1997/testV1997.mdb", "row offset table broken");
  const std::string file = dir.Put(damaged);
  CommandRun r = Mdbmaint(file);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("defect"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Table1: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rows kept"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("indexes rebuilt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Repaired: "), std::string::npos) << r.out;
  EXPECT_NE(Bytes(file), damaged);

  // Running the command again on the repaired file shows that the repair left a file the check
  // finds sound, and that the second run writes nothing.
  CommandRun again = Mdbmaint(file);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("sound; nothing was changed"), std::string::npos) << again.out;
}

TEST(RepairCommandTest, UnsalvageableFileIsReportedAndLeftAlone) {
  Folder dir;
  // The catalog's definition and every one of its data pages gone: no row
  // is left to show which of Jet's layouts it had, nor which tables there were.
  auto damaged = Case("V2000/indexTestV2000.mdb", "catalog definition zeroed");
  // Starting at page 3, this zeroes each 4096-byte page whose first byte is 0x01 and whose 32-bit
  // little-endian value at offset 4 is 2, the page the output is expected to name.
  constexpr size_t kPage = 4096;
  for (size_t at = 3 * kPage; at + kPage <= damaged.size(); at += kPage)
    if (damaged[at] == 0x01 && damaged[at + 4] == 2 && damaged[at + 5] == 0 && damaged[at + 6] == 0 && damaged[at + 7] == 0)
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), kPage, 0);
  const std::string file = dir.Put(damaged);
  CommandRun r = Mdbmaint(file);
  // Exit status 1 with unchanged bytes shows that a refused repair writes nothing to the file.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("page 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not changed"), std::string::npos) << r.out;
  EXPECT_EQ(Bytes(file), damaged);
}

}  // namespace
