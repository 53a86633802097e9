/*
 * Keeps a disk as a map from normalised names to shared byte strings. Opening a name hands out a
 * handle that holds the string itself, so a handle goes on working after its name is erased,
 * renamed or given other contents. The counted operations pass through Step, mostly by way of
 * Call, before they touch any contents; injected errors and crashes come from there, so a failed
 * step leaves the disk as it was. Free space is worked out afresh from the map and the
 * reservations whenever a write, truncation or reservation needs it.
 */
#include "platform/memory/memory_env.h"

#include <algorithm>
#include <cstring>

namespace platform {

// An open handle: it shares the contents with the map and with other handles, but has a position
// of its own. It refers back to its owner, which must outlive it.
class MemoryFile : public File {
 public:
  MemoryFile(MemoryFiles& owner, std::shared_ptr<std::string> data, OpenMode mode, std::string key)
      : owner_(owner), data_(std::move(data)), mode_(mode), key_(std::move(key)) {}

  int Read(void* buf, std::size_t max, std::size_t* got) override {
    *got = 0;
    // Step rather than Call: a read counts and can fail, but leaves no entry in the log.
    if (int error = owner_.Step()) return error;
    if (mode_ != OpenMode::kRead && mode_ != OpenMode::kUpdate) return kAccessDenied;
    // Another handle may have shortened the contents below pos_; without the test the subtraction
    // would wrap to a huge count.
    std::size_t n = pos_ < data_->size() ? std::min(max, data_->size() - pos_) : 0;
    std::memcpy(buf, data_->data() + pos_, n);
    pos_ += n;
    *got = n;
    return kIoOk;
  }

  int ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) override {
    *got = 0;
    if (int error = owner_.Step()) return error;
    // Append handles may read here, though Read refuses them; pos_ is neither used nor moved.
    if (mode_ == OpenMode::kCreate) return kAccessDenied;
    // Clamped while still 64 bits wide, so a huge offset cannot wrap in the cast; at or past the
    // end the read succeeds with 0 bytes.
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, data_->size()));
    *got = std::min(max, data_->size() - at);
    std::memcpy(buf, data_->data() + at, *got);
    return kIoOk;
  }

  int Write(const void* buf, std::size_t n) override {
    if (int error = owner_.Call("write " + key_)) return error;
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    // The end is looked up at each write, so two append handles on one file add after each other
    // instead of overwriting.
    if (mode_ == OpenMode::kAppend) pos_ = data_->size();
    std::size_t done = Put(pos_, buf, n);
    // After a short write the bytes that fitted stay, and the position stands behind them.
    pos_ += done;
    return done == n ? kIoOk : kDiskWriteError;
  }

  int Length(std::uint64_t* bytes) override {
    *bytes = data_->size();
    return kIoOk;
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (int error = owner_.Call("writeat " + key_)) return error;
    if (mode_ != OpenMode::kUpdate && mode_ != OpenMode::kAppend) return kAccessDenied;
    return Put(offset, buf, n) == n ? kIoOk : kDiskWriteError;
  }

  int Truncate(std::uint64_t bytes) override {
    if (int error = owner_.Call("truncate " + key_)) return error;
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    // A longer length is allowed too: resize fills with zero bytes, and only growth beyond what
    // the file already holds needs room.
    if (owner_.Grows(*data_, bytes) > owner_.Room()) return kDiskWriteError;
    data_->resize(bytes);
    return kIoOk;
  }

  int Reserve(std::uint64_t bytes) override {
    if (int error = owner_.Call("reserve " + key_)) return error;
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    if (owner_.Grows(*data_, bytes) > owner_.Room()) return kDiskWriteError;
    // Keyed by the address of the contents, not by name, so the reservation stays with the file
    // through a rename. A smaller request never lowers it.
    auto& reserved = owner_.reserved_[data_.get()];
    reserved = std::max<std::size_t>(reserved, bytes);
    return kIoOk;
  }

  int Sync() override { return owner_.Call("sync " + key_); }

  void Unlock() override {}

 private:
  // Writes what fits on the disk of `n` bytes at `at`; returns how many.
  std::size_t Put(std::size_t at, const void* buf, std::size_t n) {
    std::size_t grow = owner_.Grows(*data_, at + n), room = owner_.Room();
    // With 5 bytes free, writing 10 at the end of a 5-byte file without a reservation gives grow
    // 10, so n drops by 5 and 5 bytes are written.
    if (grow > room) n -= std::min(n, grow - room);
    if (data_->size() < at + n) data_->resize(at + n);
    // data() is asked for after the resize, which may have moved the buffer.
    std::memcpy(data_->data() + at, buf, n);
    return n;
  }

  MemoryFiles& owner_;
  std::shared_ptr<std::string> data_;
  OpenMode mode_;
  std::string key_;
  std::size_t pos_ = 0;
};

// One spelling for each DOS name: upper case, "/" between the parts, no
// empty or "." parts, a leading "/" kept.
std::string MemoryFiles::Key(std::string_view name) {
  // "\door\.\save.dat" becomes "/DOOR/SAVE.DAT". A ".." is kept as an ordinary part, and only
  // ASCII letters are folded.
  std::string key;
  key.reserve(name.size() + 1);
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) key = "/";
  // Part by part: every file operation of a test or a fuzzer's run names one.
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("/\\", at), name.size());
    const std::string_view part = name.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      const std::size_t from = key.size();
      key += part;
      for (std::size_t i = from; i < key.size(); ++i) {
        if (key[i] >= 'a' && key[i] <= 'z') key[i] = static_cast<char>(key[i] - 'a' + 'A');
      }
    }
    at = end + 1;
  }
  return key;
}

bool MemoryFiles::IsDirectory(const std::string& key) const {
  if (key.empty() || key == "/" || directories_.contains(key)) return true;
  // The closing slash keeps "DATA2/X" from making "DATA" a directory. In a sorted map the first
  // key not below the prefix is the only one that needs testing.
  std::string prefix = key + "/";
  auto holds = [&](const std::string& name) { return name.starts_with(prefix); };
  auto file = files_.lower_bound(prefix);
  if (file != files_.end() && holds(file->first)) return true;
  auto dir = directories_.lower_bound(prefix);
  return dir != directories_.end() && holds(*dir);
}

int MemoryFiles::CheckPath(const std::string& key) const {
  auto slash = key.rfind('/');
  if (slash == std::string::npos) return kIoOk;
  std::string dir = slash == 0 ? "/" : key.substr(0, slash);
  // A name that is itself a file cannot serve as a directory, even if something is stored below
  // it.
  return IsDirectory(dir) && !files_.contains(dir) ? kIoOk : kPathNotFound;
}

std::size_t MemoryFiles::Held(const std::string& data) const {
  auto it = reserved_.find(&data);
  return std::max(data.size(), it == reserved_.end() ? 0 : it->second);
}

std::size_t MemoryFiles::Room() const {
  std::size_t used = 0;
  for (const auto& [name, data] : files_) used += Held(*data);
  // The min keeps the result at 0 when the capacity was set below what is already used.
  return capacity_ - std::min(capacity_, used);
}

std::size_t MemoryFiles::Grows(const std::string& data, std::size_t length) const {
  // With 100 bytes reserved and 40 written, growing to 80 costs 0 and growing to 120 costs 20.
  return std::max(Held(data), length) - Held(data);
}

void MemoryFiles::MakeDirectory(std::string_view name) { directories_.insert(Key(name)); }

int MemoryFiles::Step() {
  ++operations_;
  if (crashed_) return kDiskWriteError;
  if (crash_at_ != 0 && operations_ >= crash_at_) {
    crash_at_ = 0;
    crashed_ = true;
    // Thrown before the caller has changed anything, so the disk stays as the previous operation
    // left it.
    throw SimulatedCrash{};
  }
  if (fail_at_ == 0 || operations_ < fail_at_) return 0;
  // With once set, only the operation numbered exactly fail_at_ fails; otherwise that one and
  // those after it do.
  if (fail_once_ && operations_ > fail_at_) return 0;
  return fail_error_;
}

int MemoryFiles::Call(const std::string& call, bool counted) {
  if (!crashed_) {
    calls_.push_back(call);
    // The hook may change files, so callers look names up only after Call returns; an iterator
    // taken earlier could be dead.
    if (BeforeCall) BeforeCall(call);
  }
  // An uncounted call cannot set off an injected error or a crash, but still fails once the disk
  // has crashed.
  return counted ? Step() : (crashed_ ? kDiskWriteError : kIoOk);
}

void MemoryFiles::FailFrom(int nth, int error, bool once) {
  // After 4 operations, FailFrom(2, ...) gives 6: the fifth passes and the sixth fails.
  fail_at_ = operations_ + nth;
  fail_error_ = error;
  fail_once_ = once;
}

void MemoryFiles::CrashAt(int nth) { crash_at_ = operations_ + nth; }

int MemoryFiles::OpenOnce(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) {
  out->reset();
  auto key = Key(name);
  if (int error = Call("open " + key)) return error;
  // Tested before IsDirectory, which takes the empty key for a directory and would turn this into
  // kAccessDenied.
  if (name.empty()) return kFileNotFound;
  if (int error = CheckPath(key)) return error;
  if (IsDirectory(key)) return kAccessDenied;
  std::shared_ptr<std::string> data;
  if (auto stale = stale_.find(key); stale != stale_.end() && stale->second.Opens > 0) {
    // The entry stays in the map even at 0, because the lock check below still compares against
    // its Data.
    --stale->second.Opens;
    data = stale->second.Data;
  } else if (auto it = files_.find(key); it != files_.end()) {
    data = it->second;
  }
  if (!data) {
    if (mode == OpenMode::kRead || mode == OpenMode::kUpdate) return kFileNotFound;
    data = files_.emplace(key, std::make_shared<std::string>()).first->second;
  }
  if (lock != FileLock::kNone) {
    if (int error = Call("lock " + key, false)) return error;
    // As on disk: the lock is on the file opened; when the name no longer
    // names it, the open starts again. (A stale name passes, as it does
    // through a network client's cache.)
    auto it = files_.find(key);
    bool stale = stale_.contains(key) && stale_[key].Data == data;
    // Starting again logs and counts another open, and applies the mode afresh: if the file was
    // erased meanwhile, a read now reports it missing.
    if (!stale && (it == files_.end() || it->second != data)) return OpenOnce(name, mode, lock, out);
  }
  // Done only after the lock step, so an open that fails there leaves the old contents alone.
  if (mode == OpenMode::kCreate) data->clear();  // handles already open see it emptied, as on disk
  *out = std::make_unique<MemoryFile>(*this, data, mode, key);
  return kIoOk;
}

int MemoryFiles::OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) {
  out->reset();
  auto key = Key(name);
  // Looking is not counted: only what changes the disk or reads it is.
  if (int error = Call((how == ScratchOpen::kNew ? "scratch " : "look ") + key, how == ScratchOpen::kNew)) {
    return error;
  }
  if (name.empty()) return kFileNotFound;
  if (int error = CheckPath(key)) return error;
  if (IsDirectory(key)) return kAccessDenied;
  auto it = files_.find(key);
  if (how == ScratchOpen::kExisting) {
    if (foreign_.contains(key)) return kAccessDenied;
    if (it == files_.end()) return kFileNotFound;
    *out = std::make_unique<MemoryFile>(*this, it->second, OpenMode::kUpdate, key);
    return kIoOk;
  }
  foreign_.erase(key);
  // A fresh string, not a cleared one: handles on the old scratch file keep their bytes, unlike
  // with kCreate in OpenOnce.
  auto data = std::make_shared<std::string>();
  if (it != files_.end()) reserved_.erase(it->second.get());
  files_[key] = data;
  *out = std::make_unique<MemoryFile>(*this, data, OpenMode::kUpdate, key);
  return kIoOk;
}

int MemoryFiles::Erase(std::string_view name) {
  auto key = Key(name);
  if (int error = Call("erase " + key)) return error;
  if (name.empty()) return kFileNotFound;
  if (int error = CheckPath(key)) return error;
  if (IsDirectory(key)) return kAccessDenied;
  if (foreign_.erase(key)) return kIoOk;
  auto it = files_.find(key);
  if (it == files_.end()) return kFileNotFound;
  // Dropped before the string can be freed, since a later string at the same address would inherit
  // the reservation.
  reserved_.erase(it->second.get());
  files_.erase(it);
  return kIoOk;
}

int MemoryFiles::Rename(std::string_view from, std::string_view to) {
  auto source = Key(from), target = Key(to);
  if (int error = Call("rename " + source + " " + target)) return error;
  if (from.empty()) return kFileNotFound;
  if (int error = CheckPath(source)) return error;
  if (IsDirectory(source)) return kAccessDenied;
  auto it = files_.find(source);
  if (it == files_.end()) return kFileNotFound;
  if (to.empty()) return kFileNotFound;
  if (int error = CheckPath(target)) return error;
  if (IsDirectory(target)) return kAccessDenied;
  if (auto old = files_.find(target); old != files_.end() && stale_opens_ > 0) {
    // Keeps the replaced contents alive for OpenOnce to serve. This happens only when the target
    // existed, and stale_opens_ stays set for later renames.
    stale_[target] = Stale{old->second, stale_opens_};
  }
  // Copied out before erase ends the iterator. The string itself does not move, so open handles
  // follow the file to its new name.
  auto data = it->second;
  files_.erase(it);
  files_[target] = std::move(data);
  return kIoOk;
}

int MemoryFiles::SyncDirectory(std::string_view name) {
  auto key = Key(name);
  auto slash = key.rfind('/');
  // Takes a file's name and logs its directory: "DATA/A.DAT" gives "syncdir DATA", "A.DAT" gives
  // "syncdir .". There is nothing to flush, but the step can still fail or crash.
  return Call("syncdir " + (slash == std::string::npos ? std::string(".") : key.substr(0, slash)));
}

void MemoryFiles::Put(std::string_view name, std::string contents) {
  auto& data = files_[Key(name)];
  if (data) reserved_.erase(data.get());
  // Replaces the string, so open handles keep the old bytes. Nothing is logged, counted or held to
  // the capacity.
  data = std::make_shared<std::string>(std::move(contents));
}

void MemoryFiles::PutForeign(std::string_view name) { foreign_.insert(Key(name)); }

bool MemoryFiles::Has(std::string_view name) const {
  return files_.contains(Key(name)) || foreign_.contains(Key(name));
}

std::string MemoryFiles::Get(std::string_view name) const {
  auto it = files_.find(Key(name));
  return it == files_.end() ? std::string() : *it->second;
}

std::vector<std::string> MemoryFiles::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, data] : files_) names.push_back(name);
  for (const auto& name : foreign_) names.push_back(name);
  // Two sorted lists were joined, so they need sorting again; a name present in both appears
  // twice.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
