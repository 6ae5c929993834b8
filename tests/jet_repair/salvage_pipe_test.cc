// The pipe between the salvage and the writer of the repaired copy:
// everything arrives, in order and whole, a row's preparation is done on the
// sending thread, and a failure of the receiving side stops the sender and
// is what the pipe reports in the end.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jet/repair/salvage_pipe.h"

namespace jet::salvage {
namespace {

// Writes down what it is given; fails at the `fail_at`-th call (1-based).
class RecordingSink final : public SalvageSink {
 public:
  explicit RecordingSink(size_t fail_at = 0) : fail_at_(fail_at) {}
  Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept) override {
    return Note("start " + std::to_string(header.page_size) + " " + std::to_string(kept.size()));
  }
  Status BeginTable(const TableDef& def) override { return Note("begin " + def.name); }
  Status RestartTable() override { return Note("restart"); }
  Status Row(const SalvagedRow& row) override {
    std::string s = "row " + std::to_string(row.pointer.page) + "/" + std::to_string(row.pointer.row) + " " +
                    std::string(row.bytes.begin(), row.bytes.end());
    if (!row.values.empty()) s += " " + std::to_string(std::get<int64_t>(row.values[0]));
    if (!row.long_value_repairs.empty()) s += " repaired";
    return Note(s);
  }
  Status EndTable() override { return Note("end"); }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  Status Note(std::string call) {
    if (fail_at_ != 0 && calls_.size() + 1 == fail_at_) return Status::IOError("scratch.tmp: no space left");
    calls_.push_back(std::move(call));
    return Status::OK();
  }
  size_t fail_at_;
  std::vector<std::string> calls_;
};

// Sends a salvage's worth of events; returns the first failure the pipe
// reports back (and how many calls that took).
Status Feed(SalvageSink& sink, std::vector<std::string>& expected, size_t& calls_made) {
  calls_made = 0;
  auto call = [&](Status s) {
    ++calls_made;
    return s;
  };
  HeaderInfo header;
  header.page_size = 4096;
  expected.push_back("start 4096 2");
  JET_RETURN_IF_ERROR(call(sink.Start(header, {2, 7})));
  SalvagedRow row;
  for (int table = 0; table < 3; ++table) {
    TableDef def;
    def.name = "T" + std::to_string(table);
    expected.push_back("begin " + def.name);
    JET_RETURN_IF_ERROR(call(sink.BeginTable(def)));
    for (int i = 0; i < 700; ++i) {
      if (table == 1 && i == 300) {
        expected.push_back("restart");
        JET_RETURN_IF_ERROR(call(sink.RestartTable()));
      }
      // The sender reuses its row, as the salvage does.
      row.pointer = {static_cast<uint32_t>(100 + table), static_cast<uint16_t>(i % 256)};
      const std::string bytes = "bytes-" + std::to_string(table) + "-" + std::to_string(i);
      row.bytes.assign(bytes.begin(), bytes.end());
      row.values = {Value(int64_t{i * 3})};
      row.long_value_repairs.clear();
      if (i % 97 == 0) row.long_value_repairs.push_back(LongValueRepair{});
      expected.push_back("row " + std::to_string(row.pointer.page) + "/" + std::to_string(row.pointer.row) + " " +
                         bytes + " " + std::to_string(i * 3) + (i % 97 == 0 ? " repaired" : ""));
      JET_RETURN_IF_ERROR(call(sink.Row(row)));
    }
    expected.push_back("end");
    JET_RETURN_IF_ERROR(call(sink.EndTable()));
  }
  return Status::OK();
}

TEST(SalvagePipeTest, EverythingArrivesInOrderAndWhole) {
  RecordingSink sink;
  std::vector<std::string> expected;
  size_t calls = 0;
  {
    SalvagePipe pipe(sink);
    ASSERT_TRUE(Feed(pipe, expected, calls).ok());
    ASSERT_TRUE(pipe.Finish().ok());
  }
  EXPECT_EQ(sink.calls(), expected);
}

TEST(SalvagePipeTest, AFailureOfTheReceiverStopsTheSenderAndIsReported) {
  for (size_t fail_at : {size_t{1}, size_t{2}, size_t{500}, size_t{1403}, size_t{2104}}) {
    SCOPED_TRACE("receiver fails at call " + std::to_string(fail_at));
    RecordingSink sink(fail_at);
    std::vector<std::string> expected;
    size_t calls = 0;
    Status fed, finished;
    {
      SalvagePipe pipe(sink);
      fed = Feed(pipe, expected, calls);
      finished = pipe.Finish();
    }
    EXPECT_TRUE(finished.IsIOError()) << finished.ToString();
    EXPECT_NE(finished.message().find("scratch.tmp"), std::string::npos);
    // Nothing after the failed call reached the receiver, everything before did.
    ASSERT_EQ(sink.calls().size(), fail_at - 1);
    for (size_t i = 0; i < sink.calls().size(); ++i) EXPECT_EQ(sink.calls()[i], expected[i]);
    // The sender learns of it while sending, unless it had finished first.
    if (!fed.ok()) {
      EXPECT_EQ(fed.ToString(), finished.ToString());
    }
  }
}

// Stamps each row with the table its preparer was told of, noting the
// thread it ran on; the sink checks the stamp against the table it is in.
class StampingSink final : public SalvageSink {
 public:
  class Stamp final : public RowPreparer {
   public:
    void Start(const HeaderInfo&) override {}
    void BeginTable(const TableDef& def) override { table_ = def.name; }
    void Prepare(SalvagedRow& row) override {
      threads.insert(std::this_thread::get_id());
      row.prepared.insert(row.prepared.end(), table_.begin(), table_.end());
    }
    std::set<std::thread::id> threads;

   private:
    std::string table_;
  };
  Status Start(const HeaderInfo&, const std::vector<uint32_t>&) override { return Status::OK(); }
  Status BeginTable(const TableDef& def) override {
    table_ = def.name;
    return Status::OK();
  }
  Status RestartTable() override { return Status::OK(); }
  Status Row(const SalvagedRow& row) override {
    threads.insert(std::this_thread::get_id());
    ++rows;
    if (std::string(row.prepared.begin(), row.prepared.end()) != table_) ++wrong;
    return Status::OK();
  }
  Status EndTable() override { return Status::OK(); }
  RowPreparer* preparer() override { return &stamp; }

  Stamp stamp;
  std::set<std::thread::id> threads;
  std::string table_;
  size_t rows = 0, wrong = 0;
};

TEST(SalvagePipeTest, RowsArePreparedOnTheSendersThreadEachForItsOwnTable) {
  StampingSink sink;
  std::vector<std::string> expected;
  size_t calls = 0;
  {
    SalvagePipe pipe(sink);
    ASSERT_TRUE(Feed(pipe, expected, calls).ok());
    ASSERT_TRUE(pipe.Finish().ok());
  }
  EXPECT_EQ(sink.rows, 3u * 700u);
  EXPECT_EQ(sink.wrong, 0u) << "a row arrived with another table's work, or with the work of an earlier row";
  EXPECT_EQ(sink.stamp.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(sink.threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace jet::salvage
