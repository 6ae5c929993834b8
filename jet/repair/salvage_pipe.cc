/*
 * Runs the salvage's calls to the next sink on a second thread. Each call on the salvaging thread
 * fills an Event in `filling_`. Send hands full batches to a queue of at most kDepth batches under
 * `mu_`. Consume pops them on the consumer thread and replays each event through Deliver. Spent
 * batches return through `spent_` so their events can be refilled. If no thread could be started,
 * every call goes straight to `next_`. The first failure of `next_` is kept in `failure_` and
 * returned by later sends and by Finish.
 */
#include "jet/repair/salvage_pipe.h"

#include <system_error>

namespace jet::salvage {

SalvagePipe::SalvagePipe(SalvageSink& next) : next_(next), preparer_(next.preparer()) {
  try {
    // Starting a thread throws std::system_error when none can be had; `threaded_` then stays
    // false.
    consumer_ = std::thread([this] { Consume(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  }
}

SalvagePipe::~SalvagePipe() {
  // Joins the consumer thread before the members it reads are destroyed; the status is dropped.
  if (!stopped_) (void)Finish();
}

SalvagePipe::Event& SalvagePipe::Next(Kind kind) {
  // The lock is taken only when this thread's stock runs out, about once per batch rather than
  // once per event.
  if (reuse_.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& batch : spent_)
      for (auto& e : batch) reuse_.push_back(std::move(e));
    spent_.clear();
  }
  std::unique_ptr<Event> e;
  if (reuse_.empty()) {
    e = std::make_unique<Event>();
  } else {
    e = std::move(reuse_.back());
    reuse_.pop_back();
  }
  e->kind = kind;
  filling_.push_back(std::move(e));
  return *filling_.back();
}

Status SalvagePipe::Send() {
  if (filling_.empty()) return Status::OK();
  std::unique_lock<std::mutex> lock(mu_);
  // Waits while 16 batches are queued, but also wakes on a failure, which Consume signals on
  // `room_`.
  room_.wait(lock, [&] { return queue_.size() < kDepth || !failure_.ok(); });
  // After a failure `filling_` is kept here, not sent; only Finish's stop still goes over.
  if (!failure_.ok()) return failure_;
  queue_.push_back(std::move(filling_));
  filling_ = Batch();
  ready_.notify_one();
  return Status::OK();
}

Status SalvagePipe::Deliver(const Event& e) {
  switch (e.kind) {
    case Kind::kStart: return next_.Start(e.header, e.kept);
    case Kind::kDefinition: return next_.NewDefinition(e.page, e.row.bytes);
    case Kind::kBegin: return next_.BeginTable(e.def);
    case Kind::kRestart: return next_.RestartTable();
    case Kind::kRow: return next_.Row(e.row);
    case Kind::kEnd: return next_.EndTable();
    case Kind::kStop: break;
  }
  return Status::OK();
}

void SalvagePipe::Consume() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // Only a kStop event ends this loop, so Finish must always queue one.
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    bool stop = false;
    // A failure seen earlier makes every event of this batch skipped, though the batch is still
    // recycled.
    Status failed = failure_;  // after a failure the rest is dropped
    lock.unlock();
    for (const auto& e : batch) {
      if (e->kind == Kind::kStop) {
        stop = true;
        break;
      }
      if (failed.ok()) failed = Deliver(*e);
    }
    lock.lock();
    if (!failed.ok() && failure_.ok()) {
      failure_ = failed;
      room_.notify_one();
    }
    // Returned for Next to refill, with the buffers' capacity intact.
    spent_.push_back(std::move(batch));
    if (stop) return;
  }
}

Status SalvagePipe::Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) {
  if (!threaded_) return next_.Start(header, kept_tables);
  // The preparer runs on this thread before the event is queued; Row does the same with Prepare.
  if (preparer_) preparer_->Start(header);
  Event& e = Next(Kind::kStart);
  e.header = header;
  e.kept = kept_tables;
  return SendIfFull();
}

Status SalvagePipe::NewDefinition(uint32_t page, std::span<const uint8_t> bytes) {
  if (!threaded_) return next_.NewDefinition(page, bytes);
  Event& e = Next(Kind::kDefinition);
  e.page = page;
  e.row.bytes.assign(bytes.begin(), bytes.end());
  return SendIfFull();
}

Status SalvagePipe::BeginTable(const TableDef& def) {
  if (!threaded_) return next_.BeginTable(def);
  if (preparer_) preparer_->BeginTable(def);
  Next(Kind::kBegin).def = def;
  return SendIfFull();
}

Status SalvagePipe::RestartTable() {
  if (!threaded_) return next_.RestartTable();
  Next(Kind::kRestart);
  return SendIfFull();
}

Status SalvagePipe::Row(const SalvagedRow& row) {
  if (!threaded_) return next_.Row(row);
  // Assigned into a reused event: the buffers keep their room.
  SalvagedRow& to = Next(Kind::kRow).row;
  to.pointer = row.pointer;
  to.bytes.assign(row.bytes.begin(), row.bytes.end());
  to.values = row.values;
  to.long_value_repairs = row.long_value_repairs;
  // A reused event may still hold the previous row's preparation.
  to.prepared.clear();
  if (preparer_) preparer_->Prepare(to);
  return SendIfFull();
}

Status SalvagePipe::EndTable() {
  if (!threaded_) return next_.EndTable();
  Next(Kind::kEnd);
  // The table's rows go over now, so that its index entries are sorted
  // while the next table is read.
  return Send();
}

Status SalvagePipe::Finish() {
  if (stopped_) return failure_;
  stopped_ = true;
  if (!threaded_) return Status::OK();
  Next(Kind::kStop);
  {
    // The stop goes over whatever happened: the other thread must end.
    std::lock_guard<std::mutex> lock(mu_);
    // Bypasses Send's wait for room and its failure check, so the queue may hold kDepth + 1
    // batches.
    queue_.push_back(std::move(filling_));
    filling_ = Batch();
    ready_.notify_one();
  }
  consumer_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

}  // namespace jet::salvage
