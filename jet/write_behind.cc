/*
 * One worker thread takes queued Jobs in order and writes their pieces while the caller fills the
 * next. The caller gets a Job from Take, hands it to Write and calls Drain to wait; Write blocks
 * while kQueued jobs wait. Written jobs keep their buffer in done_ for reuse. If no thread could
 * be started, each Write is made at once on the caller's thread.
 */
#include "jet/write_behind.h"

#include <system_error>

namespace jet {

WriteBehind::WriteBehind(WritableFile& out) : out_(out) {
  try {
    thread_ = std::thread([this] { Run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  }
}

WriteBehind::~WriteBehind() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Run returns only once the queue is empty, so stopping still writes every queued job.
    stop_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

Status WriteBehind::Do(const Job& job) {
  for (const auto& p : job.pieces) {
    Status s = out_.Write(p.file_offset, std::span<const uint8_t>(job.buffer).subspan(p.at, p.length));
    if (!s.ok()) return s;
  }
  return Status::OK();
}

void WriteBehind::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // After a failure, queued jobs are passed through unwritten so waiters in Write and Drain
    // wake.
    const bool skip = !failure_.ok();
    lock.unlock();
    Status s = skip ? Status::OK() : Do(job);
    lock.lock();
    busy_ = false;
    if (!s.ok() && failure_.ok()) failure_ = s;
    // Pieces are dropped but the buffer kept, so Take can hand its allocation back.
    job.pieces.clear();
    done_.push_back(std::move(job));
    changed_.notify_all();
  }
}

WriteBehind::Job WriteBehind::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  // With no finished job the caller gets an empty Job and sizes the buffer itself.
  if (done_.empty()) return Job();
  Job job = std::move(done_.back());
  done_.pop_back();
  return job;
}

Status WriteBehind::Write(Job job) {
  if (!threaded_) return Do(job);
  std::unique_lock<std::mutex> lock(mu_);
  // Blocks while four jobs wait; a failure also ends the wait.
  changed_.wait(lock, [&] { return queue_.size() < kQueued || !failure_.ok(); });
  if (!failure_.ok()) return failure_;
  queue_.push_back(std::move(job));
  changed_.notify_all();
  return Status::OK();
}

Status WriteBehind::Drain() {
  if (!threaded_) return Status::OK();
  std::unique_lock<std::mutex> lock(mu_);
  // busy_ covers the job already off the queue but still being written.
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || !failure_.ok(); });
  return failure_;
}

}  // namespace jet
