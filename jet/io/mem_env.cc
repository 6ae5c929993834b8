/*
 * An in-memory Env for tests: a path maps to a shared Node holding the bytes, and open files and
 * locks keep their Node and the shared State alive through shared pointers. They can therefore
 * outlive the MemEnv and still see a file after its name is deleted or renamed away. One mutex in
 * State guards every name, node and lock set. Crashes are modelled with two shadows, each Node's
 * synced bytes (set by Sync) and durable_names (set per folder by SyncDir), and SimulateCrash
 * rolls both back; tests can also set the umask and mark paths as locked by another program.
 */
#include "jet/io/mem_env.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace jet {

// One file's contents. A name maps to a node; an open file keeps its node
// even when the name is deleted or renamed over, as on POSIX.
struct MemEnv::Node {
  std::vector<uint8_t> data;
  // SimulateCrash restores data to this; AddFile starts it at the initial bytes, and a newly
  // created file starts with it empty.
  std::vector<uint8_t> synced;  // contents as of the last Sync()
  uint32_t mode = 0644;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t mtime_ns = 0;
};

struct MemEnv::State {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Node>> names;
  // Only AddFile and SyncDir write it, so a name created, deleted or renamed since its folder's
  // last SyncDir is undone by SimulateCrash.
  std::map<std::string, std::shared_ptr<Node>> durable_names;  // as of the last SyncDir() per folder
  std::set<std::string> locked;                                // by this process
  // Both sets make Lock return Busy; locked holds the paths of live MemLocks.
  std::set<std::string> locked_elsewhere;                      // by "another program"
  // mtimes are ticks of this counter, not real time: each Touch adds one, so a later change always
  // has a larger mtime.
  int64_t clock_ns = 0;                                        // a modification counter for mtimes
  uint32_t umask = 022;

  void Touch(Node& node) { node.mtime_ns = ++clock_ns; }
};

namespace {

using NodePtr = std::shared_ptr<MemEnv::Node>;
using StatePtr = std::shared_ptr<MemEnv::State>;

Status NoSuchFile(const std::string& what, const std::string& path) {
  return Status::NotFound(path + ": " + what + ": No such file or directory");
}

class MemReadFile final : public RandomAccessFile {
 public:
  MemReadFile(StatePtr state, NodePtr node, std::string path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)) {}

  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    std::lock_guard<std::mutex> lock(state_->mu);
    const auto& data = node_->data;
    // Bounds are tested as in the real Env, without computing offset + size: 4 bytes at offset 8
    // of a 10-byte node fail because 4 > 2.
    if (offset > data.size() || out.size() > data.size() - offset)
      return Status::Corruption(path_ + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                                std::to_string(offset) + " is past the end of the file (" +
                                std::to_string(data.size()) + " bytes)");
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return Status::OK();
  }
  uint64_t Size() const override {
    std::lock_guard<std::mutex> lock(state_->mu);
    // This is the node's current size, so unlike the real Env it grows while a writer extends the
    // node.
    return node_->data.size();
  }
  const std::string& Path() const override { return path_; }

 private:
  StatePtr state_;
  NodePtr node_;
  std::string path_;
};

class MemWriteFile final : public WritableFile {
 public:
  MemWriteFile(StatePtr state, NodePtr node, std::string path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)) {}

  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (closed_) return Status::IOError(path_ + ": write after close");
    std::lock_guard<std::mutex> lock(state_->mu);
    auto& bytes = node_->data;
    if (offset > bytes.max_size() - data.size())
      return Status::InvalidArgument(path_ + ": write at offset " + std::to_string(offset) + " is out of range");
    // Growing zero-fills any gap: 3 bytes at offset 10 of a 4-byte node give 13 bytes, with bytes
    // 4 through 9 zero.
    if (offset + data.size() > bytes.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    state_->Touch(*node_);
    return Status::OK();
  }
  Status Sync() override {
    if (closed_) return Status::IOError(path_ + ": sync after close");
    std::lock_guard<std::mutex> lock(state_->mu);
    node_->synced = node_->data;
    return Status::OK();
  }
  Status Close() override {
    // This only marks the handle closed; the node and its unsynced bytes stay as they are, and
    // Close may be called again.
    closed_ = true;
    return Status::OK();
  }
  const std::string& Path() const override { return path_; }

 private:
  StatePtr state_;
  NodePtr node_;
  std::string path_;
  bool closed_ = false;
};

class MemLock final : public FileLock {
 public:
  MemLock(StatePtr state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}
  // state_ is shared, so the lock can release its mark even after the MemEnv is gone.
  ~MemLock() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->locked.erase(path_);
  }

 private:
  StatePtr state_;
  std::string path_;
};

}  // namespace

MemEnv::MemEnv() : state_(std::make_shared<State>()) {}
MemEnv::~MemEnv() = default;

void MemEnv::AddFile(const std::string& path, std::vector<uint8_t> bytes, uint32_t mode) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto node = std::make_shared<Node>();
  // The bytes start synced and the name durable, as if the file existed before any crash; a name
  // already in use gets a new node, and files open on the old node keep it.
  node->synced = bytes;
  node->data = std::move(bytes);
  node->mode = mode;
  state_->Touch(*node);
  state_->names[path] = node;
  state_->durable_names[path] = node;
}

std::optional<std::vector<uint8_t>> MemEnv::FileBytes(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(path);
  if (it == state_->names.end()) return std::nullopt;
  return it->second->data;
}

std::vector<std::string> MemEnv::FileNames() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::string> names;
  for (const auto& [name, node] : state_->names) names.push_back(name);
  return names;
}

void MemEnv::SetUmask(uint32_t mask) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->umask = mask & 0777;
}

void MemEnv::SetLockedByOtherProgram(const std::string& path, bool locked) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (locked)
    state_->locked_elsewhere.insert(path);
  else
    state_->locked_elsewhere.erase(path);
}

void MemEnv::SimulateCrash() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->names = state_->durable_names;
  // Only nodes that are named after the rollback lose their unsynced bytes: a file created but
  // never SyncDir'd vanishes, and a durable name whose data was never synced comes back empty.
  for (auto& [name, node] : state_->names) node->data = node->synced;
}

Result<std::unique_ptr<RandomAccessFile>> MemEnv::OpenForRead(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(path);
  if (it == state_->names.end()) return NoSuchFile("open for reading", path);
  return std::unique_ptr<RandomAccessFile>(new MemReadFile(state_, it->second, path));
}

Result<std::unique_ptr<WritableFile>> MemEnv::CreateExclusive(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->names.count(path)) return Status::AlreadyExists(path + ": create: File exists");
  auto node = std::make_shared<Node>();
  // The new name is not durable until SyncDir runs on its folder; umask 022 leaves 0600, while
  // umask 0200 gives 0400.
  node->mode = 0600 & ~state_->umask;
  state_->Touch(*node);
  state_->names[path] = node;
  return std::unique_ptr<WritableFile>(new MemWriteFile(state_, node, path));
}

Result<std::unique_ptr<WritableFile>> MemEnv::OpenForWrite(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(path);
  if (it == state_->names.end()) return NoSuchFile("open for writing", path);
  return std::unique_ptr<WritableFile>(new MemWriteFile(state_, it->second, path));
}

Result<FileInfo> MemEnv::Stat(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(path);
  if (it == state_->names.end()) return NoSuchFile("stat", path);
  const Node& node = *it->second;
  FileInfo info;
  info.size = node.data.size();
  info.mode = node.mode;
  info.uid = node.uid;
  info.gid = node.gid;
  info.mtime_ns = node.mtime_ns;
  info.is_regular = true;
  return info;
}

bool MemEnv::Exists(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->names.count(path) != 0;
}

Status MemEnv::Delete(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Only the name goes; files open on the node can still read and write it.
  if (state_->names.erase(path) == 0) return NoSuchFile("delete", path);
  return Status::OK();
}

Status MemEnv::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(from);
  if (it == state_->names.end()) return NoSuchFile("rename to " + to, from);
  NodePtr node = it->second;
  state_->names.erase(it);
  // Any node already named `to` loses that name, as POSIX rename replaces the target in one step;
  // the change becomes durable only after SyncDir.
  state_->names[to] = std::move(node);
  return Status::OK();
}

Status MemEnv::SyncDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // The folder's entries become durable: drop the durable names in it, then
  // take the current ones.
  for (auto it = state_->durable_names.begin(); it != state_->durable_names.end();) {
    // Folders are matched as exact strings: with durable {d/x} and names {d/y}, SyncDir("d")
    // leaves durable {d/y}, while entries in other folders stay as they were.
    if (DirName(it->first) == dir)
      it = state_->durable_names.erase(it);
    else
      ++it;
  }
  for (const auto& [name, node] : state_->names)
    if (DirName(name) == dir) state_->durable_names[name] = node;
  return Status::OK();
}

Status MemEnv::CopyOwnershipAndMode(const FileInfo& info, const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(path);
  if (it == state_->names.end()) return NoSuchFile("chmod", path);
  // Owner and group are always applied here, with no permission check; 07777 keeps the special
  // bits.
  it->second->mode = info.mode & 07777;
  it->second->uid = info.uid;
  it->second->gid = info.gid;
  return Status::OK();
}

Status MemEnv::SetModeOfCopy(const std::string& path, uint32_t source_mode) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->names.find(path);
  if (it == state_->names.end()) return NoSuchFile("chmod", path);
  it->second->mode = source_mode & 0777 & ~state_->umask;
  return Status::OK();
}

Result<std::vector<std::string>> MemEnv::ListFolder(const std::string& dir) {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::string> names;
  for (const auto& [name, node] : state_->names)
    if (DirName(name) == dir) names.push_back(name.substr(dir == "." ? 0 : dir == "/" ? 1 : dir.size() + 1));
  return names;
}

Result<std::string> MemEnv::ResolveLinks(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->names.count(path)) return NoSuchFile("resolve", path);
  return path;
}

Result<std::unique_ptr<FileLock>> MemEnv::Lock(const std::string& path, bool create) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->names.count(path)) {
    if (!create) return NoSuchFile("open for locking", path);
    // With create set, a missing path becomes an empty file with mode 0644 less the umask, made
    // before the Busy test.
    auto node = std::make_shared<Node>();
    node->mode = 0644 & ~state_->umask;
    state_->Touch(*node);
    state_->names[path] = node;
  }
  // A path marked as held elsewhere, or already held through this MemEnv, is Busy, so two holds on
  // one path exclude each other as they do with per-open-file locks.
  if (state_->locked_elsewhere.count(path) || state_->locked.count(path))
    return Status::Busy(path + ": in use by another program");
  state_->locked.insert(path);
  return std::unique_ptr<FileLock>(new MemLock(state_, path));
}

}  // namespace jet
