// Writing pages out while the next ones are built: writes handed over are
// made by a thread of its own, in the order given, and the caller goes on.
// A write that fails makes every later call fail with its Status.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "jet/env.h"

namespace jet {

class WriteBehind {
 public:
  // One buffer and the pieces of it that go to the file: (file offset,
  // offset in the buffer, length).
  struct Job {
    std::vector<uint8_t> buffer;
    struct Piece {
      uint64_t file_offset;
      size_t at, length;
    };
    std::vector<Piece> pieces;
  };

  explicit WriteBehind(WritableFile& out);
  ~WriteBehind();  // waits for the writes queued
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // A job to fill, with a buffer of a finished one where there is one.
  Job Take();
  // Queues the job; fails with the failure of an earlier write.
  Status Write(Job job);
  // Waits until every queued write is made; the first failure, if any.
  Status Drain();

 private:
  static constexpr size_t kQueued = 4;  // jobs waiting at the most
  void Run();
  Status Do(const Job& job);

  WritableFile& out_;
  bool threaded_ = false;  // false: no thread could be had; writes are made at once
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<Job> done_;  // finished jobs, for their buffers
  bool busy_ = false;      // the thread is making a write
  bool stop_ = false;
  Status failure_;
};

}  // namespace jet
