// Measures a compaction of a large database against a plain copy of the same
// file (not a test: it prints, it asserts nothing about time).
//
//   compact_bench FIXTURE TABLE COPIES FOLDER
//
// makes FOLDER/big.mdb from FIXTURE by repeating TABLE's pages COPIES times,
// then copies it byte for byte and compacts it, printing both times and the
// peak memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "inflate.h"
#include "jet/engine.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: compact_bench FIXTURE TABLE COPIES FOLDER\n", stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[4];
  const std::string big = (folder / "big.mdb").string();
  const std::string copied = (folder / "copied.mdb").string();
  const std::string compacted = (folder / "compacted.mdb").string();
  for (const auto& p : {big, copied, compacted}) fs::remove(p);
  fs::copy_file(argv[1], big);
  fs::permissions(big, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  jet::Status made = compacttest::InflateTable(big, argv[2], static_cast<uint32_t>(std::stoul(argv[3])));
  if (!made.ok()) {
    std::fprintf(stderr, "%s\n", made.ToString().c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  fs::copy_file(big, copied);
  auto t1 = Clock::now();
  jet::Status s = jet::CompactDatabase(jet::Env::Default(), big, compacted);
  auto t2 = Clock::now();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("source %.1f MB, copy %.1f MB\ncopy by bytes %.3f s, compaction %.3f s (%.1fx), peak memory %.1f MB\n",
              static_cast<double>(fs::file_size(big)) / 1e6, static_cast<double>(fs::file_size(compacted)) / 1e6,
              secs(t1 - t0), secs(t2 - t1), secs(t2 - t1) / secs(t1 - t0), static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}
