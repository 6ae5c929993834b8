// Reading a damaged database and writing its repaired copy at once: the
// salvage (reading pages, decoding rows) runs on the calling thread, and
// whatever it hands over reaches the next sink (keys, pages, index entries)
// on a thread of its own, through a bounded queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "jet/repair/salvage.h"

namespace jet::salvage {

class SalvagePipe final : public SalvageSink {
 public:
  // Events go over in batches (one hand-over per batch, not per row), and
  // this many batches may wait at the most.
  static constexpr size_t kBatch = 128;
  static constexpr size_t kDepth = 16;

  explicit SalvagePipe(SalvageSink& next);
  ~SalvagePipe() override;  // waits for the other thread
  SalvagePipe(const SalvagePipe&) = delete;
  SalvagePipe& operator=(const SalvagePipe&) = delete;

  // Each call queues the event and returns at once; it fails only when the
  // next sink has already failed (with that failure), so that the salvage
  // stops.
  Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) override;
  Status NewDefinition(uint32_t page, std::span<const uint8_t> bytes) override;
  Status BeginTable(const TableDef& def) override;
  Status RestartTable() override;
  Status Row(const SalvagedRow& row) override;
  Status EndTable() override;

  // Waits until the next sink has taken everything queued; its first
  // failure, if any. Call once, after the salvage.
  Status Finish();

 private:
  enum class Kind { kStart, kDefinition, kBegin, kRestart, kRow, kEnd, kStop };
  struct Event {
    Kind kind = Kind::kRow;
    HeaderInfo header;
    std::vector<uint32_t> kept;
    uint32_t page = 0;  // of a new definition, whose bytes are in `row`
    TableDef def;
    SalvagedRow row;
  };

  using Batch = std::vector<std::unique_ptr<Event>>;

  // A spent event (or a new one) to fill, added to the batch being filled.
  Event& Next(Kind kind);
  // Hands the batch being filled over; fails when the next sink has failed.
  Status Send();
  Status SendIfFull() { return filling_.size() >= kBatch ? Send() : Status::OK(); }
  void Consume();
  Status Deliver(const Event& e);

  SalvageSink& next_;
  SalvageSink::RowPreparer* preparer_;  // of next_, used on this thread (may be null)
  bool threaded_ = false;  // false: no thread could be had; calls go straight through
  std::thread consumer_;
  std::mutex mu_;
  std::condition_variable ready_;  // events queued, or the stop
  std::condition_variable room_;   // room in the queue
  std::deque<Batch> queue_;
  Batch filling_;                // this thread's, not yet sent
  std::vector<Batch> spent_;     // batches done with, their events for reuse
  Batch reuse_;                  // this thread's stock of spent events
  Status failure_;       // the next sink's first failure
  bool stopped_ = false; // Finish has been called
};

}  // namespace jet::salvage
