#include "platform/memory/memory_env.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

// ---- files ----------------------------------------------------------------

class MemoryFile : public File {
 public:
  MemoryFile(MemoryFiles& owner, std::shared_ptr<std::string> data, OpenMode mode, std::string key)
      : owner_(owner), data_(std::move(data)), mode_(mode), key_(std::move(key)) {}

  int Read(void* buf, std::size_t max, std::size_t* got) override {
    *got = 0;
    if (int error = owner_.Step()) return error;
    if (mode_ != OpenMode::kRead && mode_ != OpenMode::kUpdate) return kAccessDenied;
    std::size_t n = pos_ < data_->size() ? std::min(max, data_->size() - pos_) : 0;
    std::memcpy(buf, data_->data() + pos_, n);
    pos_ += n;
    *got = n;
    return kIoOk;
  }

  int Write(const void* buf, std::size_t n) override {
    if (int error = owner_.Call("write " + key_)) return error;
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    if (mode_ == OpenMode::kAppend) pos_ = data_->size();
    std::size_t done = Put(pos_, buf, n);
    pos_ += done;
    return done == n ? kIoOk : kDiskWriteError;
  }

  int Length(std::uint64_t* bytes) override {
    *bytes = data_->size();
    return kIoOk;
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (int error = owner_.Call("writeat " + key_)) return error;
    if (mode_ != OpenMode::kUpdate) return kAccessDenied;
    return Put(offset, buf, n) == n ? kIoOk : kDiskWriteError;
  }

  int Truncate(std::uint64_t bytes) override {
    if (int error = owner_.Call("truncate " + key_)) return error;
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    if (owner_.Grows(*data_, bytes) > owner_.Room()) return kDiskWriteError;
    data_->resize(bytes);
    return kIoOk;
  }

  int Reserve(std::uint64_t bytes) override {
    if (int error = owner_.Call("reserve " + key_)) return error;
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    if (owner_.Grows(*data_, bytes) > owner_.Room()) return kDiskWriteError;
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
    if (grow > room) n -= std::min(n, grow - room);
    if (data_->size() < at + n) data_->resize(at + n);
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
  std::string key = !name.empty() && (name[0] == '/' || name[0] == '\\') ? "/" : "";
  std::string part;
  auto add_part = [&] {
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    part.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      add_part();
    } else {
      part += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  add_part();
  return key;
}

bool MemoryFiles::IsDirectory(const std::string& key) const {
  if (key.empty() || key == "/" || directories_.contains(key)) return true;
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
  return IsDirectory(dir) && !files_.contains(dir) ? kIoOk : kPathNotFound;
}

std::size_t MemoryFiles::Held(const std::string& data) const {
  auto it = reserved_.find(&data);
  return std::max(data.size(), it == reserved_.end() ? 0 : it->second);
}

std::size_t MemoryFiles::Room() const {
  std::size_t used = 0;
  for (const auto& [name, data] : files_) used += Held(*data);
  return capacity_ - std::min(capacity_, used);
}

std::size_t MemoryFiles::Grows(const std::string& data, std::size_t length) const {
  return std::max(Held(data), length) - Held(data);
}

void MemoryFiles::MakeDirectory(std::string_view name) { directories_.insert(Key(name)); }

int MemoryFiles::Step() {
  ++operations_;
  if (crashed_) return kDiskWriteError;
  if (crash_at_ != 0 && operations_ >= crash_at_) {
    crash_at_ = 0;
    crashed_ = true;
    throw SimulatedCrash{};
  }
  if (fail_at_ == 0 || operations_ < fail_at_) return 0;
  if (fail_once_ && operations_ > fail_at_) return 0;
  return fail_error_;
}

int MemoryFiles::Call(const std::string& call, bool counted) {
  if (!crashed_) {
    calls_.push_back(call);
    if (BeforeCall) BeforeCall(call);
  }
  return counted ? Step() : (crashed_ ? kDiskWriteError : kIoOk);
}

void MemoryFiles::FailFrom(int nth, int error, bool once) {
  fail_at_ = operations_ + nth;
  fail_error_ = error;
  fail_once_ = once;
}

void MemoryFiles::CrashAt(int nth) { crash_at_ = operations_ + nth; }

int MemoryFiles::OpenOnce(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) {
  out->reset();
  auto key = Key(name);
  if (int error = Call("open " + key)) return error;
  if (name.empty()) return kFileNotFound;
  if (int error = CheckPath(key)) return error;
  if (IsDirectory(key)) return kAccessDenied;
  std::shared_ptr<std::string> data;
  if (auto stale = stale_.find(key); stale != stale_.end() && stale->second.Opens > 0) {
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
    if (!stale && (it == files_.end() || it->second != data)) return OpenOnce(name, mode, lock, out);
  }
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
    stale_[target] = Stale{old->second, stale_opens_};
  }
  auto data = it->second;
  files_.erase(it);
  files_[target] = std::move(data);
  return kIoOk;
}

int MemoryFiles::SyncDirectory(std::string_view name) {
  auto key = Key(name);
  auto slash = key.rfind('/');
  return Call("syncdir " + (slash == std::string::npos ? std::string(".") : key.substr(0, slash)));
}

void MemoryFiles::Put(std::string_view name, std::string contents) {
  auto& data = files_[Key(name)];
  if (data) reserved_.erase(data.get());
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
  std::sort(names.begin(), names.end());
  return names;
}

// ---- clock and random --------------------------------------------------------

namespace {
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
}

void MemoryClock::Set(Date date, TimeOfDay time) {
  base_date_ = date;
  base_ms_ = ((time.Hour * 60LL + time.Minute) * 60 + time.Second) * 1000 + time.Hundredths * 10;
  base_ms_ -= static_cast<std::int64_t>(elapsed_ms_);
}

TimeOfDay MemoryClock::Now() {
  std::int64_t ms = base_ms_ + static_cast<std::int64_t>(elapsed_ms_);
  ms = ((ms % kDayMs) + kDayMs) % kDayMs;
  TimeOfDay t;
  t.Hour = static_cast<int>(ms / 3600000);
  t.Minute = static_cast<int>(ms / 60000 % 60);
  t.Second = static_cast<int>(ms / 1000 % 60);
  t.Hundredths = static_cast<int>(ms / 10 % 100);
  return t;
}

Date MemoryClock::Today() {
  using namespace std::chrono;
  std::int64_t ms = base_ms_ + static_cast<std::int64_t>(elapsed_ms_);
  std::int64_t days = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
  sys_days base = year{base_date_.Year} / month{static_cast<unsigned>(base_date_.Month)} /
                  day{static_cast<unsigned>(base_date_.Day)};
  year_month_day today{base + std::chrono::days{days}};
  return Date{static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month())),
              static_cast<int>(static_cast<unsigned>(today.day()))};
}

int MemoryRandom::Next(int n) {
  if (!scripted_.empty()) {
    int v = scripted_.front();
    scripted_.pop_front();
    if (v < 0 || v >= n) throw std::out_of_range("scripted draw " + std::to_string(v) +
                                                 " is not below " + std::to_string(n));
    return v;
  }
  state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(n));
}

// ---- console -----------------------------------------------------------------

void MemoryConsole::SetTerminal(bool present) {
  terminal_ = present;
  env_.profile.NoteScripted();
}

void MemoryConsole::Type(std::string_view keys, std::uint64_t at_ms) {
  for (char c : keys) keys_.push_back(Key{static_cast<std::uint8_t>(c), at_ms});
  env_.profile.NoteScripted();
}

void MemoryConsole::PressExtended(std::uint8_t scan_code, std::uint64_t at_ms) {
  keys_.push_back(Key{0, at_ms});
  keys_.push_back(Key{scan_code, at_ms});
  env_.profile.NoteScripted();
}

std::optional<std::uint64_t> MemoryConsole::NextKeyAt() const {
  if (!terminal_ || keys_.empty()) return std::nullopt;
  return keys_.front().At;
}

bool MemoryConsole::KeyPressed() {
  return terminal_ && !keys_.empty() && keys_.front().At <= env_.time.Millis();
}

std::uint8_t MemoryConsole::ReadKey() {
  if (!KeyPressed()) throw ScriptExhausted("ReadKey with no key available");
  std::uint8_t c = keys_.front().Code;
  keys_.pop_front();
  env_.profile.NoteInput();
  return c;
}

// ---- serial lines ------------------------------------------------------------------

std::size_t MemoryLine::Write(const std::uint8_t* data, std::size_t n) {
  if (!TakesOutput()) return 0;
  if (write_limit_) n = std::min(n, write_limit_);
  if (n) ++writes_;
  if (utf8_) {
    AppendUtf8(data, n, sent_);
  } else {
    sent_.append(reinterpret_cast<const char*>(data), n);
  }
  return n;
}

std::size_t MemoryLine::Read(std::uint8_t* data, std::size_t max) {
  std::size_t n = 0;
  while (n < max && (!typed_.empty() || (!incoming_.empty() && incoming_.front().At <= env_.time.Millis()))) {
    if (!typed_.empty()) {
      data[n++] = static_cast<std::uint8_t>(typed_.front());
      typed_.erase(0, 1);
      continue;
    }
    std::uint8_t byte = incoming_.front().Value;
    incoming_.pop_front();
    env_.profile.NoteScripted();  // the next byte's moment counts now
    if (utf8_) {
      decoder_.Take(byte, typed_);
    } else {
      data[n++] = byte;
    }
  }
  if (n) env_.profile.NoteInput();
  return n;
}

ModemSignals MemoryLine::Signals() {
  std::uint64_t now = env_.time.Millis();
  while (!changes_.empty() && changes_.front().At <= now) {
    const Change& change = changes_.front();
    Flag(change.Which) = change.On;
    changes_.erase(changes_.begin());
    env_.profile.NoteInput();
  }
  return signals_;
}

bool& MemoryLine::Flag(Signal which) {
  switch (which) {
    case Signal::kDcd: return signals_.Dcd;
    case Signal::kCts: return signals_.Cts;
    case Signal::kReading: break;
  }
  return reading_;
}

void MemoryLine::Schedule(Signal which, bool on, std::uint64_t at_ms) {
  env_.profile.NoteScripted();
  if (at_ms == 0) {
    Flag(which) = on;
    return;
  }
  auto later = std::find_if(changes_.begin(), changes_.end(),
                            [&](const Change& c) { return c.At > at_ms; });
  changes_.insert(later, Change{which, on, at_ms});
}

void MemoryLine::SetCarrier(bool on, std::uint64_t at_ms) { Schedule(Signal::kDcd, on, at_ms); }
void MemoryLine::SetCts(bool on, std::uint64_t at_ms) { Schedule(Signal::kCts, on, at_ms); }
void MemoryLine::SetReading(bool on, std::uint64_t at_ms) { Schedule(Signal::kReading, on, at_ms); }

bool MemoryLine::TakesOutput() {
  Signals();  // the changes due by now
  return reading_;
}

std::optional<std::uint64_t> MemoryLine::NextEventAt() const {
  std::optional<std::uint64_t> next;
  if (!changes_.empty()) next = changes_.front().At;
  if (!incoming_.empty() && (!next || incoming_.front().At < *next)) next = incoming_.front().At;
  return next;
}

std::optional<std::uint64_t> MemoryLine::NextEventAfter(std::uint64_t now) const {
  // Bytes are read in order: a later one comes after the first, which the
  // door takes once it is due. Changes come by their moments.
  std::optional<std::uint64_t> next;
  if (!incoming_.empty() && incoming_.front().At > now) next = incoming_.front().At;
  auto change = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) { return c.At > now; });
  if (change != changes_.end() && (!next || change->At < *next)) next = change->At;
  return next;
}

void MemoryLine::Purge(bool input, bool output) {
  if (input) {
    ++input_purges_;
    incoming_.clear();
    typed_.clear();
    decoder_.Reset();
  }
  if (output) ++output_purges_;
}

void MemoryLine::Receive(std::string_view bytes, std::uint64_t at_ms) {
  for (char c : bytes) incoming_.push_back(Byte{static_cast<std::uint8_t>(c), at_ms});
  env_.profile.NoteScripted();
}

MemorySerialPorts::MemorySerialPorts(MemoryEnv& env) {
  for (int i = 0; i < 4; ++i) lines_.push_back(std::make_unique<MemoryLine>(env));
}

SerialLine* MemorySerialPorts::Port(int port) {
  if (port < 1 || port > 4 || unplugged_.contains(port)) return nullptr;
  return lines_[port - 1].get();
}

// ---- machine -----------------------------------------------------------------

void MemoryMachine::Idle(IdleCall how, IdleFor) {
  ++idle_calls_[static_cast<int>(how)];
  env_.time.Advance(idle_step_ms_);
  if (!env_.InputExhausted()) return;
  if (++idle_without_input_ > idle_limit_) {
    idle_without_input_ = 0;
    throw ScriptExhausted("the door waits for input but the test scripted no more keys");
  }
}

std::uint64_t MemoryMachine::InputGeneration() {
  const std::uint64_t now = env_.time.Millis();
  if (scripted_ == seen_scripted_ && now < next_due_ms_) return generation_;
  seen_scripted_ = scripted_;
  ++generation_;
  next_due_ms_ = UINT64_MAX;
  auto consider = [&](std::optional<std::uint64_t> at) {
    if (at && *at > now) next_due_ms_ = std::min(next_due_ms_, *at);
  };
  consider(env_.keys.NextKeyAt());
  for (int port = 1; port <= 4; ++port) consider(env_.lines.Line(port).NextEventAfter(now));
  return generation_;
}

// A line that can take more wakes the door at once; otherwise the wait
// sleeps, as on Linux, until the next whole second, the next key or byte or
// signal change, or the time the door gave.
void MemoryMachine::IdleForRoom(IdleCall how, unsigned max_ms) {
  ++idle_calls_[static_cast<int>(how)];
  ++room_waits_;
  std::uint64_t now = env_.time.Millis();
  bool room = true;  // the lines nobody uses take everything
  std::uint64_t wake = now + std::max(1u, std::min(max_ms, 1000u - static_cast<unsigned>(now % 1000)));
  for (int port = 1; port <= 4; ++port) {
    MemoryLine& line = env_.lines.Line(port);
    if (!line.Signals().Cts || !line.TakesOutput()) room = false;
    if (auto at = line.NextEventAt(); at && *at > now) wake = std::min(wake, *at);
  }
  if (auto at = env_.keys.NextKeyAt(); at && *at > now) wake = std::min(wake, *at);
  env_.time.Advance(room ? 1 : wake - now);
  if (!env_.InputExhausted()) return;
  if (++idle_without_input_ > idle_limit_) {
    idle_without_input_ = 0;
    throw ScriptExhausted("the door waits for room on the line but nothing is scripted to come");
  }
}

// ---- env ---------------------------------------------------------------------

MemoryEnv::MemoryEnv() {
  files = &disk;
  clock = &time;
  random = &draws;
  console = &keys;
  serial = &lines;
  machine = &profile;
  fossil = &resident_fossil;
}

bool MemoryEnv::InputExhausted() const {
  if (!keys.ScriptEmpty()) return false;
  for (int port = 1; port <= 4; ++port) {
    if (!const_cast<MemorySerialPorts&>(lines).Line(port).InputEmpty()) return false;
  }
  return true;
}

}  // namespace platform
