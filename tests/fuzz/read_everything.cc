#include "tests/fuzz/read_everything.h"

#include <ostream>
#include <streambuf>
#include <string>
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

jet::Status ReadEverything(const uint8_t* data, size_t size) {
  const std::string path = "/fuzz/input.mdb";
  jet::MemEnv env;
  env.AddFile(path, std::vector<uint8_t>(data, data + size));

  auto db = jet::Database::Open(env, path);
  if (!db.ok()) return db.status();

  CountingBuf buf;
  std::ostream out(&buf);
  jet::Status dumped = jet::DumpTables(**db, {}, out);
  // The check walks everything again, page by page, and is meant for
  // exactly the damaged files the dump may have given up on.
  auto checked = jet::CheckDatabase(**db);
  if (!dumped.ok()) return dumped;
  return checked.ok() ? jet::Status::OK() : checked.status();
}

}  // namespace qdlfuzz
