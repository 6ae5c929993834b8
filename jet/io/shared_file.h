// One open file read through several readers that each want to own theirs
// (a Pager takes its file by unique_ptr): each gets a SharedFile, and the
// file stays open while any of them does.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "jet/io/env.h"

namespace jet {

class SharedFile final : public RandomAccessFile {
 public:
  explicit SharedFile(std::shared_ptr<RandomAccessFile> file) : file_(std::move(file)) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override { return file_->Read(offset, out); }
  uint64_t Size() const override { return file_->Size(); }
  const std::string& Path() const override { return file_->Path(); }

 private:
  std::shared_ptr<RandomAccessFile> file_;
};

}  // namespace jet
