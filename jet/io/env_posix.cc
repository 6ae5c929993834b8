// The real Env on POSIX systems.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jet/io/env.h"

namespace jet {
namespace {

// Record locks tied to the open file (Linux) rather than to the process: a
// classic fcntl lock vanishes when the process closes any descriptor of the
// file, which the engine does many times while it reads a database it holds.
// Both kinds conflict with each other, so other programs' locks still count.
#ifdef F_OFD_SETLK
constexpr int kGetRecordLock = F_OFD_GETLK;
constexpr int kSetRecordLock = F_OFD_SETLK;
#else
constexpr int kGetRecordLock = F_GETLK;
constexpr int kSetRecordLock = F_SETLK;
#endif

// Maps an errno to a Status so callers can test for a missing or existing file: ENOENT becomes
// NotFound, EEXIST AlreadyExists, anything else IOError; the message reads like "db.mdb: delete:
// No such file or directory".
Status PosixError(const std::string& what, const std::string& path, int err) {
  std::string msg = path + ": " + what + ": " + std::strerror(err);
  if (err == ENOENT) return Status::NotFound(msg);
  if (err == EEXIST) return Status::AlreadyExists(msg);
  return Status::IOError(msg);
}

// The process's umask. Linux shows it in /proc/self/status; elsewhere it can
// only be read by setting it, so for that instant it is the strictest one a
// file made by another thread could get without harm (077).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    try {
      // stoul skips the tab and parses base 8, so "\t0022" gives 022; text it cannot parse throws
      // and falls through to the set-and-restore path below.
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (...) {
      break;
    }
  }
  // The mutex serializes the set-and-restore pair: without it, two threads could each read the 077
  // the other had just set and restore that, leaving the process at 077.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  mode_t mask = ::umask(077);
  ::umask(mask);
  return mask & 0777;
}

class PosixReadFile final : public RandomAccessFile {
 public:
  PosixReadFile(std::string path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  ~PosixReadFile() override { ::close(fd_); }

  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    // Bounds are tested without computing offset + size, which could wrap: in a 100-byte file, 20
    // bytes at offset 90 fail because 20 > 100 - 90, and offset 200 fails the first test before
    // the subtraction is reached.
    if (offset > size_ || out.size() > size_ - offset)
      return Status::Corruption(path_ + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                                std::to_string(offset) + " is past the end of the file (" +
                                std::to_string(size_) + " bytes)");
    size_t done = 0;
    while (done < out.size()) {
      // pread may return fewer bytes than asked, so the loop resumes at offset + done; it leaves
      // the descriptor's file position alone, which is what lets several threads read one file at
      // once.
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return PosixError("read at offset " + std::to_string(offset + done), path_, errno);
      }
      // size_ was taken at open, so reaching the end of the file before it means the file was
      // truncated since.
      if (n == 0) return Status::IOError(path_ + ": file shrank while being read");
      done += static_cast<size_t>(n);
    }
    return Status::OK();
  }
  uint64_t Size() const override { return size_; }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
};

class PosixWriteFile final : public WritableFile {
 public:
  PosixWriteFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixWriteFile() override { Close(); }

  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (fd_ < 0) return Status::IOError(path_ + ": write after close");
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return PosixError("write at offset " + std::to_string(offset + done), path_, errno);
      }
      done += static_cast<size_t>(n);
    }
    return Status::OK();
  }
  Status Sync() override {
    if (fd_ < 0) return Status::IOError(path_ + ": sync after close");
    if (::fsync(fd_) != 0) return PosixError("fsync", path_, errno);
    return Status::OK();
  }
  Status Close() override {
    if (fd_ < 0) return Status::OK();
    int rc = ::close(fd_);
    // fd_ becomes -1 whatever close returns, so the destructor and any later Close return OK
    // without closing again, and Write or Sync report use after close.
    fd_ = -1;
    if (rc != 0) return PosixError("close", path_, errno);
    return Status::OK();
  }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_;
  int fd_;
};

// Owns the descriptor that carries both the flock and the record lock taken in Lock; the locks
// last exactly as long as this object.
class PosixLock final : public FileLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::close(fd_); }  // closing drops both lock kinds

 private:
  int fd_;
};

class PosixEnv final : public Env {
 public:
  Result<std::unique_ptr<RandomAccessFile>> OpenForRead(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PosixError("open for reading", path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return PosixError("stat", path, err);
    }
    // Only regular files are accepted, so a folder or device fails here rather than at the first
    // Read; size_ comes from this fstat and stays fixed while the file is open.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::InvalidArgument(path + ": not a regular file");
    }
    return std::unique_ptr<RandomAccessFile>(new PosixReadFile(path, fd, static_cast<uint64_t>(st.st_size)));
  }

  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path) override {
    // O_CREAT with O_EXCL fails with EEXIST, reported as AlreadyExists, whenever the name exists,
    // even as a symbolic link; the 0600 is further reduced by the umask.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return PosixError("create", path, errno);
    return std::unique_ptr<WritableFile>(new PosixWriteFile(path, fd));
  }

  Result<std::unique_ptr<WritableFile>> OpenForWrite(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return PosixError("open for writing", path, errno);
    return std::unique_ptr<WritableFile>(new PosixWriteFile(path, fd));
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st;
    // stat follows symbolic links, so Stat describes the file a link leads to, while Exists uses
    // lstat and is true even for a link whose target is missing.
    if (::stat(path.c_str(), &st) != 0) return PosixError("stat", path, errno);
    FileInfo info;
    info.size = static_cast<uint64_t>(st.st_size);
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.is_regular = S_ISREG(st.st_mode);
    return info;
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  Status Delete(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PosixError("delete", path, errno);
    return Status::OK();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return PosixError("rename to " + to, from, errno);
    return Status::OK();
  }

  Status SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PosixError("open folder", dir, errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // EINVAL means the descriptor does not support sync; it is taken as success rather than
    // failing the caller's whole operation.
    if (rc != 0 && err != EINVAL) return PosixError("fsync folder", dir, err);
    return Status::OK();
  }

  Status CopyOwnershipAndMode(const FileInfo& info, const std::string& path) override {
    // Owner and group only where allowed; an ordinary user keeps its own.
    if (::chown(path.c_str(), info.uid, info.gid) != 0 && errno != EPERM)
      return PosixError("chown", path, errno);
    // chmod runs after chown because a change of owner can clear the set-user-ID and set-group-ID
    // bits.
    if (::chmod(path.c_str(), info.mode) != 0) return PosixError("chmod", path, errno);
    return Status::OK();
  }

  Status SetModeOfCopy(const std::string& path, uint32_t source_mode) override {
    // For example, source 0666 under umask 027 gives 0640; set-user-ID, set-group-ID and sticky
    // bits are dropped by the 0777 mask.
    const mode_t mode = static_cast<mode_t>(source_mode & 0777) & ~CurrentUmask();
    if (::chmod(path.c_str(), mode) != 0) return PosixError("chmod", path, errno);
    return Status::OK();
  }

  Result<std::vector<std::string>> ListFolder(const std::string& dir) override {
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return PosixError("list folder", dir, errno);
    std::vector<std::string> names;
    for (;;) {
      // errno is reset before each readdir: a null result with errno still 0 marks the end of the
      // folder, anything else is a read error, reported only after closedir.
      errno = 0;
      const struct dirent* entry = ::readdir(folder);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int err = errno;
    ::closedir(folder);
    if (err != 0) return PosixError("list folder", dir, err);
    return names;
  }

  Result<std::string> ResolveLinks(const std::string& path) override {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return PosixError("resolve", path, errno);
    return std::string(buf);
  }

  Result<std::unique_ptr<FileLock>> Lock(const std::string& path, bool create) override {
    // Not blocking: a pipe in the file's place must not stall the open.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return PosixError("open for locking", path, errno);
    // Programs that share Jet files lock byte ranges (fcntl); another copy of
    // this program takes a whole-file flock. Either means the file is in use.
    struct flock probe{};
    // With l_start and l_len left at zero the probe covers the whole file, so a write-lock probe
    // conflicts with any read or write lock on any range; GETLK sets l_type to F_UNLCK when
    // nothing conflicts.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, kGetRecordLock, &probe) == 0 && probe.l_type != F_UNLCK) {
      ::close(fd);
      // A lock held per open file reports no owning process (l_pid is -1), so a process number is
      // named only when it is positive.
      return Status::Busy(path + ": in use by another program" +
                          (probe.l_pid > 0 ? " (process " + std::to_string(probe.l_pid) + ")" : std::string()));
    }
    // A flock belongs to the open file, so it also conflicts with a flock on another descriptor
    // within this process, which makes two holds on one file exclude each other; LOCK_NB fails
    // with EWOULDBLOCK instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return Status::Busy(path + ": in use by another program");
      return PosixError("lock", path, err);
    }
    // A shared record lock keeps programs that honour record locks from
    // taking a write lock while we work.
    struct flock hold{};
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    // POSIX lets a conflicting set fail with either EAGAIN or EACCES; both mean another program
    // took a write lock after the probe.
    if (::fcntl(fd, kSetRecordLock, &hold) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EAGAIN || err == EACCES) return Status::Busy(path + ": in use by another program");
      return PosixError("lock", path, err);
    }
    return std::unique_ptr<FileLock>(new PosixLock(fd));
  }
};

}  // namespace

// getrandom may fill fewer bytes than asked; the loop keeps what it got and stops at the first
// failure, after which /dev/urandom fills only the bytes from done onward.
Status Env::RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == out.size()) return Status::OK();
  // A kernel without getrandom: the same source through its device.
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PosixError("open", "/dev/urandom", errno);
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return PosixError("read", "/dev/urandom", err);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return Status::OK();
}

Env& Env::Default() {
  // A function-local static is built once, on the first call, with thread-safe initialization, and
  // lives until the process exits, outliving every file it hands out.
  static PosixEnv env;
  return env;
}

// Examples: "a/b/c" gives "a/b", "/x" gives "/", "x" gives ".", and "a/b/" gives "a/b", since only
// the last slash counts.
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace jet
