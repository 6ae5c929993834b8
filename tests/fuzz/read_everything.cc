#include "tests/fuzz/read_everything.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <vector>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/mem_env.h"

namespace qdlfuzz {
namespace {

// Swallows the dump; counting keeps the writes from being optimised away.
class CountingBuf final : public std::streambuf {
 public:
  size_t count() const { return count_; }

 protected:
  int_type overflow(int_type c) override {
    ++count_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += static_cast<size_t>(n);
    return n;
  }

 private:
  size_t count_ = 0;
};

}  // namespace

std::string ReadOutcome::Describe() const {
  if (!status.ok()) return status.ToString();
  if (!checked) return "not checked";
  if (defects) return std::to_string(defects) + " defects, the first: " + first_defect;
  return "clean";
}

ReadOutcome ReadEverything(jet::Env& env, const std::string& path) {
  ReadOutcome outcome;
  auto db = jet::Database::Open(env, path);
  if (!db.ok()) {
    outcome.status = db.status();
    return outcome;
  }
  CountingBuf buf;
  std::ostream out(&buf);
  outcome.status = jet::DumpTables(**db, {}, out);
  // The check walks everything again, page by page, and is meant for
  // exactly the damaged files the dump may have given up on.
  auto checked = jet::CheckDatabase(**db);
  if (checked.ok()) {
    outcome.checked = true;
    outcome.defects = checked->defects.size();
    if (!checked->defects.empty()) outcome.first_defect = jet::FormatDefect(checked->defects.front());
  } else if (outcome.status.ok()) {
    outcome.status = checked.status();
  }
  return outcome;
}

ReadOutcome ReadEverything(const uint8_t* data, size_t size) {
  const std::string path = "/fuzz/input.mdb";
  jet::MemEnv env;
  env.AddFile(path, std::vector<uint8_t>(data, data + size));
  return ReadEverything(env, path);
}

void Violation(const std::string& what) {
  std::fprintf(stderr, "ENGINE PROMISE BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace qdlfuzz
