// Pages written behind the compactor's back: every write made, in order and
// with its bytes, and a failed write reported by the calls that follow it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/write_behind.h"

namespace jet {
namespace {

// Records writes; fails the `fail_at`-th (1-based).
class RecordingFile final : public WritableFile {
 public:
  explicit RecordingFile(size_t fail_at = 0) : fail_at_(fail_at) {}
  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (fail_at_ != 0 && writes.size() + 1 == fail_at_) return Status::IOError(path_ + ": write: no space left");
    writes.push_back(std::to_string(offset) + ":" + std::string(data.begin(), data.end()));
    return Status::OK();
  }
  Status Sync() override { return Status::OK(); }
  Status Close() override { return Status::OK(); }
  const std::string& Path() const override { return path_; }
  std::vector<std::string> writes;

 private:
  size_t fail_at_;
  std::string path_ = "copy.mdb";
};

// Queues 50 jobs of two pieces each (the buffers reused, as the compactor
// does); returns the first failure a call reported.
Status Feed(WriteBehind& w, std::vector<std::string>& expected) {
  for (int j = 0; j < 50; ++j) {
    WriteBehind::Job job = w.Take();
    const std::string text = "job" + std::to_string(j) + "-first|job" + std::to_string(j) + "-second";
    job.buffer.assign(text.begin(), text.end());
    const size_t bar = text.find('|');
    job.pieces.push_back({uint64_t(j) * 1000, 0, bar});
    job.pieces.push_back({uint64_t(j) * 1000 + 500, bar + 1, text.size() - bar - 1});
    expected.push_back(std::to_string(j * 1000) + ":" + text.substr(0, bar));
    expected.push_back(std::to_string(j * 1000 + 500) + ":" + text.substr(bar + 1));
    JET_RETURN_IF_ERROR(w.Write(std::move(job)));
  }
  return w.Drain();
}

TEST(WriteBehindTest, EveryWriteIsMadeInOrderWithItsBytes) {
  RecordingFile file;
  std::vector<std::string> expected;
  {
    WriteBehind w(file);
    ASSERT_TRUE(Feed(w, expected).ok());
  }
  EXPECT_EQ(file.writes, expected);
}

TEST(WriteBehindTest, AFailedWriteIsReportedAndNothingAfterItIsWritten) {
  for (size_t fail_at : {size_t{1}, size_t{2}, size_t{37}, size_t{100}}) {
    SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
    RecordingFile file(fail_at);
    std::vector<std::string> expected;
    Status s;
    {
      WriteBehind w(file);
      s = Feed(w, expected);
      EXPECT_EQ(w.Drain().ToString(), s.ToString()) << "the failure stays";
    }
    EXPECT_TRUE(s.IsIOError()) << s.ToString();
    EXPECT_NE(s.message().find("copy.mdb"), std::string::npos);
    ASSERT_EQ(file.writes.size(), fail_at - 1);
    for (size_t i = 0; i < file.writes.size(); ++i) EXPECT_EQ(file.writes[i], expected[i]);
  }
}

}  // namespace
}  // namespace jet
