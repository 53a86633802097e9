// Everything of the platform in memory, for tests: files in a map, a clock
// whose delays pass at once, scripted keys and random draws, simulated serial
// lines with modem signals, and a machine profile the test sets.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding_files.h"
#include "platform/fossil.h"
#include "platform/utf8_codec.h"

namespace platform {

// Thrown when the door waits for input that the test never scripted, so a
// test fails with a clear message instead of hanging.
struct ScriptExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class MemoryEnv;

// A crash simulated by CrashAt: thrown from the operation that would have
// been the next, after which the disk takes nothing more until Restart.
struct SimulatedCrash {};

class MemoryFiles : public Files {
 public:
  int OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) override;
  int Erase(std::string_view name) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectory(std::string_view name) override;

  // What MountWarning says (a test's network mount).
  std::string mount_warning;
  std::string MountWarning() override { return mount_warning; }

  // Test access, by DOS name (any case). A directory exists once a file in
  // it does, or once it is made.
  void Put(std::string_view name, std::string contents);
  void MakeDirectory(std::string_view name);
  bool Has(std::string_view name) const;
  std::string Get(std::string_view name) const;  // empty when missing
  std::vector<std::string> Names() const;
  // Something at `name` that is not a regular file of the program's (a
  // planted link, say): no scratch file is opened through it, and an erase
  // takes it away.
  void PutForeign(std::string_view name);

  // From the `nth` operation on (counting from 1: opens, reads, writes,
  // erases, renames, syncs...), fail with `error`; once or for good.
  void FailFrom(int nth, int error, bool once = true);
  int Operations() const { return operations_; }
  // The `nth` operation from now never happens: SimulatedCrash is thrown
  // instead, and every later one fails until Restart(), which also calls
  // off a crash that has not come.
  void CrashAt(int nth);
  void Restart() {
    crashed_ = false;
    crash_at_ = 0;
  }
  // A disk that holds `bytes` in all: a write that does not fit writes what
  // does and fails with a disk write error.
  void SetCapacity(std::size_t bytes) { capacity_ = bytes; }
  // After a rename, the next `opens` opens of its target still find the
  // file that had the name before, as a network client answering from its
  // cache after another host's rename.
  void ServeStaleNames(int opens) { stale_opens_ = opens; }

  // Every operation but reads and lengths, in order ("open VORBOS.DAT",
  // "lock VORBOS.DAT", "look TEMP.DAT", "write TEMP.DAT", ...); names as
  // upper-case keys. Locks and looks are not counted as operations.
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // Called before each operation in Calls() is done, with its text: where a
  // test acts as another node between two steps.
  std::function<void(const std::string& call)> BeforeCall;

 protected:
  int OpenOnce(std::string_view name, OpenMode mode, FileLock lock,
               std::unique_ptr<File>* out) override;

 private:
  friend class MemoryFile;
  int Step();  // counts an operation; returns the injected error or 0
  // Logs and announces `call`, then counts it (unless it only looks).
  int Call(const std::string& call, bool counted = true);
  static std::string Key(std::string_view name);
  bool IsDirectory(const std::string& key) const;
  // kIoOk when the directory part of `key` exists, else kPathNotFound.
  int CheckPath(const std::string& key) const;
  // The bytes a file takes on the disk (what was set aside for it counts),
  // the bytes still free, and how many more a file takes at `length`.
  std::size_t Held(const std::string& data) const;
  std::size_t Room() const;
  std::size_t Grows(const std::string& data, std::size_t length) const;

  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::set<std::string> directories_;
  std::set<std::string> foreign_;
  struct Stale {
    std::shared_ptr<std::string> Data;
    int Opens = 0;
  };
  std::map<std::string, Stale> stale_;
  int stale_opens_ = 0;
  std::vector<std::string> calls_;
  int operations_ = 0;
  int fail_at_ = 0, fail_error_ = 0;
  bool fail_once_ = true;
  int crash_at_ = 0;
  bool crashed_ = false;
  std::size_t capacity_ = SIZE_MAX;
  std::map<const std::string*, std::size_t> reserved_;
};

class MemoryClock : public Clock {
 public:
  Date Today() override;
  TimeOfDay Now() override;
  void Delay(unsigned ms) override { Advance(ms); }
  std::uint64_t Millis() override { return elapsed_ms_; }

  void Set(Date date, TimeOfDay time);
  void Advance(std::uint64_t ms) { elapsed_ms_ += ms; }

 private:
  Date base_date_{1996, 3, 14};
  std::int64_t base_ms_ = 21 * 3600 * 1000;  // time of day at elapsed 0
  std::uint64_t elapsed_ms_ = 0;
};

class MemoryRandom : public Random {
 public:
  void Seed(std::uint32_t seed) override { state_ = seed; }
  int Next(int n) override;
  // Draws to hand out first, in order (each must be below the n asked for).
  void Script(std::vector<int> draws) { scripted_.insert(scripted_.end(), draws.begin(), draws.end()); }

 private:
  std::deque<int> scripted_;
  std::uint64_t state_ = 1;
};

class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(MemoryEnv& env) : env_(env) {}
  bool HasTerminal() override { return terminal_; }
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  void Present() override {
    if (on_present_) on_present_();
  }
  void Beep() override { ++beeps_; }
  // Called on each Present: what a terminal would be shown, and when.
  void OnPresent(std::function<void()> look) { on_present_ = std::move(look); }
  std::string DescribeCall(const CallInfo& info) override {
    call_ = info;
    ++descriptions_;
    return std::exchange(seat_warnings_, {});
  }
  // What the next DescribeCall gives back.
  void SetSeatWarnings(std::string lines) { seat_warnings_ = std::move(lines); }
  void EndCall(const CallEnd& end) override { end_ = end; }

  // What the door told the sysop's seat last.
  const std::optional<CallInfo>& Call() const { return call_; }
  int Descriptions() const { return descriptions_; }
  const std::optional<CallEnd>& End() const { return end_; }

  void SetTerminal(bool present);
  // Keys typed at the local keyboard, available at once or from a moment
  // of the fake clock on.
  void Type(std::string_view keys, std::uint64_t at_ms = 0);
  void PressExtended(std::uint8_t scan_code, std::uint64_t at_ms = 0);
  bool ScriptEmpty() const { return keys_.empty(); }
  // The moment the next scripted key comes, when one is still to come.
  std::optional<std::uint64_t> NextKeyAt() const;
  int Beeps() const { return beeps_; }

 private:
  struct Key {
    std::uint8_t Code;
    std::uint64_t At;
  };
  MemoryEnv& env_;
  std::deque<Key> keys_;
  bool terminal_ = true;
  int beeps_ = 0;
  std::optional<CallInfo> call_;
  int descriptions_ = 0;
  std::optional<CallEnd> end_;
  std::string seat_warnings_;
  std::function<void()> on_present_;
};

class MemoryLine : public SerialLine {
 public:
  explicit MemoryLine(MemoryEnv& env) : env_(env) {}
  std::size_t Write(const std::uint8_t* data, std::size_t n) override;
  // Taken at once, as Write takes it, and counted; gathered until the
  // next push or write when the line gathers like a socket.
  std::size_t WriteMore(const std::uint8_t* data, std::size_t n) override;
  void Push() override;
  std::size_t Read(std::uint8_t* data, std::size_t max) override;
  ModemSignals Signals() override;
  void SetRate(std::int32_t rate) override { rate_ = rate; }
  void SetDtrRts(bool dtr, bool rts) override {
    dtr_ = dtr;
    rts_ = rts;
  }
  void Drain() override {
    Push();
    ++drains_;
  }
  void Purge(bool input, bool output) override;
  void Release() override { ++releases_; }

  // The caller's side.
  void Receive(std::string_view bytes, std::uint64_t at_ms = 0);
  std::string& Sent() { return sent_; }
  std::string TakeSent() { return std::exchange(sent_, {}); }
  // A signal changes now, or from a moment of the fake clock on.
  void SetCarrier(bool on, std::uint64_t at_ms = 0);
  void SetCts(bool on, std::uint64_t at_ms = 0);
  // The caller stops reading (a stalled link, a paused terminal): from then
  // on Write takes nothing, until reading is switched on again.
  void SetReading(bool on, std::uint64_t at_ms = 0);
  // True when a Write now would take something.
  bool TakesOutput();
 private:
  std::string gathered_;
  int signal_reads_ = 0;
  void HandOn();
  // The signals with the changes due by now, not counted as a read.
  ModemSignals SignalsNow();

 public:
  // The moment of the next byte or signal change still to come.
  std::optional<std::uint64_t> NextEventAt() const;
  // The first moment after `now` at which the door can see something new
  // on the line: the next byte once those due are read, or a change.
  std::optional<std::uint64_t> NextEventAfter(std::uint64_t now) const;
  // At most this many bytes are taken per Write (0: no limit); models a
  // transmitter that is busy.
  void SetWriteLimit(std::size_t n) { write_limit_ = n; }
  // The line gathers what WriteMore gives it into bursts of its own and
  // keeps a count of its state, as a socket's line does: its bytes leave
  // at the next push or write, and its count moves when they do and when
  // a signal is changed at once (not at a later moment of the clock).
  void GatherLikeASocket(bool on) {
    GatherBursts(on);
    KeepStateCount(on);
  }
  // Signals() calls: how often a driver asked.
  int SignalReads() const { return signal_reads_; }

  // No byte and no signal change is left to come.
  bool InputEmpty() const { return incoming_.empty() && typed_.empty() && changes_.empty(); }
  // The caller's terminal takes UTF-8, as a line set up with ":utf8": what
  // the door sends is recorded as UTF-8, and received bytes are UTF-8.
  void SetUtf8(bool on) { utf8_ = on; }
  // Write calls that took bytes: the bursts the line saw.
  int Writes() const { return writes_; }
  // Of those, the ones told more was to follow; and the pushes asked for.
  int MoreWrites() const { return more_writes_; }
  int Pushes() const { return pushes_; }
  std::int32_t Rate() const { return rate_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  int Drains() const { return drains_; }
  int Releases() const { return releases_; }
  int InputPurges() const { return input_purges_; }
  int OutputPurges() const { return output_purges_; }

 private:
  // Bytes the caller sends at one moment, read in order.
  struct Burst {
    std::string Bytes;
    std::size_t Read = 0;
    std::uint64_t At;
  };
  enum class Signal { kDcd, kCts, kReading };
  struct Change {
    Signal Which;
    bool On;
    std::uint64_t At;
  };
  void Schedule(Signal which, bool on, std::uint64_t at_ms);
  bool& Flag(Signal which);

  MemoryEnv& env_;
  std::vector<Burst> incoming_;  // few: a queue that takes no memory until used
  std::vector<Change> changes_;  // in the order of their moments
  std::string sent_;
  ModemSignals signals_{.Dcd = true, .Cts = true, .Dsr = true, .Ri = false};
  std::int32_t rate_ = 0;
  bool dtr_ = false, rts_ = false;
  int drains_ = 0, releases_ = 0, input_purges_ = 0, output_purges_ = 0, writes_ = 0;
  int more_writes_ = 0, pushes_ = 0;
  std::size_t write_limit_ = 0;
  bool reading_ = true;
  bool utf8_ = false;
  Utf8Decoder decoder_;
  std::string typed_;  // decoded, not yet read
};

class MemorySerialPorts : public SerialPorts {
 public:
  explicit MemorySerialPorts(MemoryEnv& env);
  SerialLine* Port(int port) override;
  bool SysopNamed(int port) override { return named_.contains(port); }
  bool HandleOpen(int handle) override { return open_handles_.contains(handle); }
  void UseHandle(int port, int handle) override { handed_[port] = handle; }
  MemoryLine& Line(int port) { return *lines_.at(port - 1); }

  // The sysop mapped `port` himself.
  void NameBySysop(int port) { named_.insert(port); }
  // The door was handed `handle` open.
  void OpenHandle(int handle) { open_handles_.insert(handle); }
  // `port` has no line, for `problem` (LineProblem's answer).
  void Unplug(int port, std::string problem) { unplugged_[port] = std::move(problem); }
  std::string LineProblem(int port) override {
    auto it = unplugged_.find(port);
    return it == unplugged_.end() ? std::string() : it->second;
  }
  // The handle the door last made the line of `port`, if any.
  std::optional<int> Handed(int port) const {
    auto it = handed_.find(port);
    return it == handed_.end() ? std::nullopt : std::optional<int>(it->second);
  }

 private:
  std::vector<std::unique_ptr<MemoryLine>> lines_;
  std::set<int> named_, open_handles_;
  std::map<int, int> handed_;
  std::map<int, std::string> unplugged_;
};

class MemoryMachine : public Machine {
 public:
  explicit MemoryMachine(MemoryEnv& env) : env_(env) {}
  MultitaskerProfile Multitasker() override { return multitasker_; }
  VideoBiosProfile VideoBios() override { return video_; }
  void Idle(IdleCall how, IdleFor why) override;

  MultitaskerProfile& MultitaskerAnswers() { return multitasker_; }
  VideoBiosProfile& VideoAnswers() { return video_; }
  int IdleCalls(IdleCall how) const { return idle_calls_[static_cast<int>(how)]; }
  // Each idle call moves the fake clock on by this much.
  void SetIdleStep(unsigned ms) { idle_step_ms_ = ms; }
  // Idle calls in a row with no input left anywhere before the test fails.
  void SetIdleLimit(int calls) { idle_limit_ = calls; }
  // Input was taken: what comes next may differ.
  void NoteInput() {
    idle_without_input_ = 0;
    NoteScripted();
  }
  // The door's waits for room on the line.
  void IdleForRoom(IdleCall how, unsigned max_ms) override;
  int RoomWaits() const { return room_waits_; }
  // Input can come only when the test scripts more or the clock reaches the
  // moment of a scripted key, byte or signal change: the same value until
  // then, so that the key wait skips looking as it does on Linux.
  std::uint64_t InputGeneration() override;
  // The test scripted more input or changed what the door can see.
  void NoteScripted() { ++scripted_; }

 private:
  MemoryEnv& env_;
  MultitaskerProfile multitasker_;
  VideoBiosProfile video_;
  int idle_calls_[3] = {};
  unsigned idle_step_ms_ = 10;
  int idle_limit_ = 5000;
  int idle_without_input_ = 0;
  int room_waits_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t scripted_ = 0, seen_scripted_ = ~0ULL;
  std::uint64_t next_due_ms_ = 0;  // of the first scripted moment after the last change
};

class MemoryEnv : public Env {
 public:
  MemoryEnv();
  MemoryEnv(const MemoryEnv&) = delete;
  MemoryEnv& operator=(const MemoryEnv&) = delete;

  // True when no scripted key or byte is left to come.
  bool InputExhausted() const;

  MemoryFiles disk;
  MemoryClock time;
  MemoryRandom draws;
  MemoryConsole keys{*this};
  MemorySerialPorts lines{*this};
  MemoryMachine profile{*this};
  FossilStandIn resident_fossil{lines};

  ScreenGrid& Grid() { return keys.Grid(); }
  MemoryLine& Line(int port = 1) { return lines.Line(port); }
};

}  // namespace platform
