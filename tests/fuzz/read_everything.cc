/*
 * Opens a database from an Env or from raw bytes, dumps every table into a stream that only counts
 * characters, then runs the consistency check twice: once on one thread, once on two with
 * parallel_min_pages set to 0. If the two runs disagree, Violation aborts. Only the one-thread
 * check fills the ReadOutcome. The status keeps the first failure: an open failure returns at
 * once, and a check failure replaces only a successful dump status. The byte overload puts the
 * input into an in-memory Env under a fixed path and calls the Env overload.
 */
#include "tests/fuzz/read_everything.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <vector>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/io/mem_env.h"

namespace qdlfuzz {
namespace {

// Swallows the dump; counting keeps the writes from being optimised away.
class CountingBuf final : public std::streambuf {
 public:
  size_t count() const { return count_; }

 protected:
  // Single characters arrive here because no put area is ever set. Returning not_eof(c) reports
  // success even when c is EOF, so the stream never sets badbit.
  int_type overflow(int_type c) override {
    ++count_;
    return traits_type::not_eof(c);
  }
  // Bulk writes arrive here. Reporting all n characters as written keeps the ostream from failing
  // partway through the dump.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += static_cast<size_t>(n);
    return n;
  }

 private:
  size_t count_ = 0;
};

// Renders a report as one string: the two counts, then each defect and note in report order. The
// two checks are then compared by text, with order included.
std::string Summary(const jet::CheckReport& r) {
  std::string out = std::to_string(r.tables) + " tables, " + std::to_string(r.rows) + " rows";
  for (const auto& d : r.defects) out += "; " + jet::FormatDefect(d);
  for (const auto& n : r.notes) out += "; note: " + jet::FormatNote(n);
  return out;
}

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
  // The dump's status is kept even when it failed; the checks below still run on the same open
  // database.
  outcome.status = jet::DumpTables(**db, {}, out);
  // The check walks everything again, page by page, and is meant for
  // exactly the damaged files the dump may have given up on.
  jet::CheckOptions one_thread;
  one_thread.threads = 1;
  auto checked = jet::CheckDatabase(**db, one_thread);
  // Reading the rows on several threads must not change the report.
  jet::CheckOptions split;
  split.threads = 2;
  split.parallel_min_pages = 0;
  auto split_checked = jet::CheckDatabase(**db, split);
  // Both checks must agree on success, and when both succeed their summaries must match. The
  // message shows each side's summary or its failure status.
  if (checked.ok() != split_checked.ok() ||
      (checked.ok() && Summary(*checked) != Summary(*split_checked)))
    Violation("the check on two threads differs from the check on one: " +
              (checked.ok() ? Summary(*checked) : checked.status().ToString()) + " / " +
              (split_checked.ok() ? Summary(*split_checked) : split_checked.status().ToString()));
  // Only the one-thread result feeds the outcome.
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
  // The vector is built from data..data+size, so size 0 gives an empty file under the fixed path.
  env.AddFile(path, std::vector<uint8_t>(data, data + size));
  return ReadEverything(env, path);
}

void Violation(const std::string& what) {
  std::fprintf(stderr, "ENGINE PROMISE BROKEN: %s\n", what.c_str());
  // Flushed before abort because abort need not flush stdio buffers, and the message must reach
  // the fuzzer's log.
  std::fflush(stderr);
  std::abort();
}

}  // namespace qdlfuzz
