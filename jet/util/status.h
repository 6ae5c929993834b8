// Error values of the engine: a code and a message that names what failed and
// where (file, page, table). Functions that can fail return a Status, or a
// Result<T> holding either a value or a Status.
#pragma once

#include <string>
#include <utility>

namespace jet {

class Status {
 public:
  enum class Code {
    kOk = 0,
    kNotFound,        // a file, table or column that does not exist
    kCorruption,      // the file contradicts the format
    kNotSupported,    // a valid file in a format or feature the engine does not handle
    kInvalidArgument, // the caller asked for something impossible
    kIOError,         // the operating system refused or failed an operation
    kBusy,            // another program holds the database open
    kAlreadyExists,   // a destination that must not exist does
  };

  Status() = default;

  static Status OK() { return Status(); }
  static Status NotFound(std::string msg) { return Status(Code::kNotFound, std::move(msg)); }
  static Status Corruption(std::string msg) { return Status(Code::kCorruption, std::move(msg)); }
  static Status NotSupported(std::string msg) { return Status(Code::kNotSupported, std::move(msg)); }
  static Status InvalidArgument(std::string msg) { return Status(Code::kInvalidArgument, std::move(msg)); }
  static Status IOError(std::string msg) { return Status(Code::kIOError, std::move(msg)); }
  static Status Busy(std::string msg) { return Status(Code::kBusy, std::move(msg)); }
  static Status AlreadyExists(std::string msg) { return Status(Code::kAlreadyExists, std::move(msg)); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsCorruption() const { return code_ == Code::kCorruption; }
  bool IsNotSupported() const { return code_ == Code::kNotSupported; }
  // A failed read or write of the system. Readers pass it up unchanged (its
  // code survives every WithContext and WithMessage), so it is never taken
  // for damage to the file: whatever else a reader fails with is about what
  // the file holds.
  bool IsIOError() const { return code_ == Code::kIOError; }
  bool IsBusy() const { return code_ == Code::kBusy; }
  bool IsAlreadyExists() const { return code_ == Code::kAlreadyExists; }

  // Prefixes the message with more context, e.g. the file or table name:
  // Status::Corruption("page 12: bad row offset").WithContext("kunden.mdb")
  // reads "kunden.mdb: page 12: bad row offset".
  Status WithContext(const std::string& where) const {
    if (ok()) return *this;
    return Status(code_, where + ": " + message_);
  }

  // The same code with a new message, for callers that reword an error
  // without changing what kind of error it is.
  Status WithMessage(std::string msg) const {
    if (ok()) return *this;
    return Status(code_, std::move(msg));
  }

  // "Corruption: kunden.mdb: page 12: ..." for logs and the command line.
  std::string ToString() const;

 private:
  Status(Code code, std::string msg) : code_(code), message_(std::move(msg)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

const char* CodeName(Status::Code code);

}  // namespace jet

// Returns early from the enclosing function when `expr` yields a failed Status.
#define JET_RETURN_IF_ERROR(expr)                 \
  do {                                            \
    ::jet::Status jet_status_ = (expr);           \
    if (!jet_status_.ok()) return jet_status_;    \
  } while (0)
