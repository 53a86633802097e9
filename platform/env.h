// The stand-in for DOS and the PC. Everything the door and the trimmer take
// from the machine comes through these narrow interfaces; Linux implements
// them for the programs and platform/memory implements them for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/screen_grid.h"
#include "platform/seat.h"

namespace platform {

// DOS run-time error numbers, shared by both implementations so that a test
// sees the same number the real program would exit with.
enum IoError : int {
  kIoOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotOpen = 103,
};

// What a network file system answers that a second try may cure: the name
// was resolved to a file another host has just replaced (ESTALE), or two
// hosts created the same name at once and the create that did not ask for
// exclusivity failed (EEXIST). Files::Open tries again on these; they never
// reach a caller of it.
enum RetryableError : int {
  kStaleName = 1001,
  kCreateRace = 1002,
};

enum class OpenMode {
  kRead,    // existing file, from the start
  kCreate,  // created, or emptied when it exists
  kAppend,  // created when missing; every write goes to the end
  kUpdate,  // existing file, read and written in place
};

// The scratch file a replace is written to first: only ever a regular file
// made by the replacing program, never followed through a link.
enum class ScratchOpen {
  kNew,       // anything at the name is removed, then it is made exclusively
  kExisting,  // what an interrupted replace left, opened for reading
};

// Advisory lock taken at open, held until the handle is closed. Several
// nodes share one door directory; the lock is taken on the file the name
// names at that moment, so a rename over it never leaves a holder on a
// stale file (where name look-ups are fresh: a network client may answer
// from its cache for a while, which is why the door's own files are never
// renamed, only rewritten in place; see platform/replace.h).
enum class FileLock { kNone, kShared, kExclusive };

class File {
 public:
  virtual ~File() = default;
  // Reads up to `max` bytes; `*got` is 0 at the end of the file.
  virtual int Read(void* buf, std::size_t max, std::size_t* got) = 0;
  // Reads up to `max` bytes at `offset`, leaving where Read goes on as it
  // was. Also on an append handle where the file system lets it read.
  virtual int ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) = 0;
  // Writes all `n` bytes in one request (a record appended whole).
  virtual int Write(const void* buf, std::size_t n) = 0;
  // The file's length now, asked of the file system (on a network file
  // system, of the server, never a cached size).
  virtual int Length(std::uint64_t* bytes) = 0;
  // Writes all `n` bytes at `offset` (kUpdate and kAppend handles).
  virtual int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) = 0;
  // Cuts the file (or lengthens it with zeros) to `bytes`.
  virtual int Truncate(std::uint64_t bytes) = 0;
  // Sets aside room for `bytes` without changing the length, so that a
  // rewrite in place cannot stop halfway on a full disk. kIoOk where the
  // file system cannot do it.
  virtual int Reserve(std::uint64_t bytes) = 0;
  // Puts what was written on stable storage.
  virtual int Sync() = 0;
  // Lets the advisory lock go before the handle is closed.
  virtual void Unlock() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // Names are DOS names: letter case does not matter and "\" separates
  // directories like "/".
  // Tries again, a bounded number of times, where a network file system
  // asks for it (RetryableError); each try resolves the name anew.
  int Open(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out);
  // Opens one of the program's own files that every node shares (the
  // message file, the alias file). A write never goes through a link that
  // is not the sysop's (root's, the program user's or the directory
  // owner's); for these a read does not either: someone who may write the
  // directory could otherwise show a caller any file the program may read.
  int OpenOwn(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out);
  // Opens a scratch file for reading and writing. kAccessDenied when the
  // name holds something that is not a regular file of this program's user
  // (kExisting) or cannot be cleared (kNew); kFileNotFound when kExisting
  // finds nothing.
  virtual int OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) = 0;
  // Removes the name; a link is removed itself, never what it points to.
  virtual int Erase(std::string_view name) = 0;
  // Replaces `to` in one step when it exists.
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  // Puts the directory that holds `name` (its entries made and removed) on
  // stable storage.
  virtual int SyncDirectory(std::string_view name) = 0;
  // Where `name` leads, written as the sysop finds it on this system: for
  // a message that says where a file was looked for.
  virtual std::string FullName(std::string_view name) { return std::string(name); }
  // What the sysop should know about the file system of the current
  // directory (the door's): a client cache there known to answer a file's
  // length or content stale after another host changed it, and the setting
  // that turns it off. Empty when nothing is known against it.
  virtual std::string MountWarning() { return {}; }

 protected:
  // One try of Open: may answer a RetryableError.
  virtual int OpenOnce(std::string_view name, OpenMode mode, FileLock lock,
                       std::unique_ptr<File>* out) = 0;
  // True while OpenOwn's tries run: OpenOnce keeps a read from a link
  // that is not the sysop's as well.
  bool OpeningOwn() const { return opening_own_; }

 private:
  bool opening_own_ = false;
};

struct Date {
  int Year = 1996, Month = 1, Day = 1;
};
struct TimeOfDay {
  int Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date Today() = 0;
  virtual TimeOfDay Now() = 0;
  virtual void Delay(unsigned ms) = 0;
  // A monotonic millisecond count, for timeouts.
  virtual std::uint64_t Millis() = 0;
};

class Random {
 public:
  virtual ~Random() = default;
  virtual void Seed(std::uint32_t seed) = 0;
  // A uniform draw from 0 to n-1 (n >= 1).
  virtual int Next(int n) = 0;
};

// The local screen and keyboard. The screen is the grid model; a console
// with a terminal behind it draws the grid there on Present().
class Console {
 public:
  virtual ~Console() = default;
  ScreenGrid& Grid() { return grid_; }
  // True when a sysop's terminal is attached (keys can arrive, the screen
  // is drawn). Headless, the grid still exists.
  virtual bool HasTerminal() = 0;
  virtual bool KeyPressed() = 0;
  // A key byte; an extended key comes as 0, then its scan code.
  virtual std::uint8_t ReadKey() = 0;
  // Brings the terminal up to date with the grid; cheap when nothing changed.
  virtual void Present() = 0;
  // Someone came to look (a watcher attaching, a listing of the nodes) and
  // is answered at the next look at the keys: what they will see (the
  // status line, the time left) is brought up to date before that.
  virtual bool OnlookerWaiting() { return false; }
  virtual void Beep() = 0;
  // Who is on, for the sysop watching from elsewhere; the first call (the
  // node known) opens the local screen to watchers. Gives back warnings
  // for the log, a line each (another door on the node, no rendezvous).
  virtual std::string DescribeCall(const CallInfo& /*info*/) { return {}; }
  // How the call ended, told before the program ends.
  virtual void EndCall(const CallEnd& /*end*/) {}

 private:
  ScreenGrid grid_;
};

// One serial line as the modem and UART would show it: bytes both ways and
// the modem signals. Implemented over tty devices, sockets and stdio on
// Linux and over scripted queues in memory.
struct ModemSignals {
  bool Dcd = false;  // carrier detect
  bool Cts = false;  // clear to send
  bool Dsr = false;
  bool Ri = false;
};

// Room at the end of the burst a line gathers: the bytes from At up to End
// may be filled by a driver, which moves At past what it put there.
struct BurstRoom {
  std::uint8_t* At = nullptr;
  std::uint8_t* End = nullptr;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Non-blocking: returns the number of bytes taken (0 when none could go).
  virtual std::size_t Write(const std::uint8_t* data, std::size_t n) = 0;
  // Part of a burst with more to follow at once: a line may gather it with
  // what follows and send the lot in one write (a write per few kilobytes
  // is most of what a listing costs a socket). Takes what Write would.
  virtual std::size_t WriteMore(const std::uint8_t* data, std::size_t n) { return Write(data, n); }
  // Sends what WriteMore gathered, as far as the line takes it now.
  virtual void Push() {}
  // Non-blocking: returns the number of bytes read (0 when none waiting).
  virtual std::size_t Read(std::uint8_t* data, std::size_t max) = 0;
  virtual ModemSignals Signals() = 0;
  virtual void SetRate(std::int32_t bits_per_second) = 0;
  virtual void SetDtrRts(bool dtr, bool rts) = 0;
  // Waits until everything written has left.
  virtual void Drain() = 0;
  // Throws away what is waiting in either direction.
  virtual void Purge(bool input, bool output) = 0;
  // Lets the line go without hanging it up.
  virtual void Release() = 0;
  // A descriptor to wait on for input, or -1.
  virtual int WaitHandle() { return -1; }
  // The driver's receive buffer is full (`held`) or has room again: while
  // it is full, waits need not wake for input on this line.
  virtual void HoldInput(bool held) { (void)held; }

  // A line that keeps count of its state: StateCount() moves whenever what
  // Signals() answers may have changed (the line handed bytes on, found
  // its other side gone). A driver may keep the last answer while the
  // count stands, instead of asking for every line of text it sends; of a
  // line that keeps no count it asks each time.
  bool KeepsStateCount() const { return keeps_state_count_; }
  std::uint64_t StateCount() const { return state_count_; }
  // A line that gathers what WriteMore gives it into bursts of its own: a
  // driver may hand it each piece as it comes, with nothing in between.
  bool GathersBursts() const { return gathers_bursts_; }
  // Of a line that gathers bytes as they are given (nothing to encode) and
  // keeps a state count: its burst's room, which a driver may fill with no
  // call while the count stands, the bytes leaving with the burst; a text
  // of the listing costs a copy. Null on other lines.
  BurstRoom* Room() const { return room_; }

 protected:
  void StateMayHaveChanged() { ++state_count_; }
  void KeepStateCount(bool on) { keeps_state_count_ = on; }
  void GatherBursts(bool on) { gathers_bursts_ = on; }
  void OfferRoom(BurstRoom* room) { room_ = room; }

 private:
  std::uint64_t state_count_ = 0;
  bool keeps_state_count_ = false;
  bool gathers_bursts_ = false;
  BurstRoom* room_ = nullptr;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // The line behind COM port `port` (1 to 4), or null when there is none.
  // A line let go with Release() is taken up again by the next call.
  virtual SerialLine* Port(int port) = 0;

  // A BBS may hand the caller's line over as an open handle named in its
  // drop file. The sysop's own mapping of a port (DOOR_COMn on Linux) wins
  // over such a handle.
  // True when the sysop has named the line behind `port`.
  virtual bool SysopNamed(int /*port*/) { return false; }
  // True when `handle` is a descriptor the door was handed open for reading
  // and writing; 0 stands for stdin (readable) and stdout (writable).
  virtual bool HandleOpen(int /*handle*/) { return false; }
  // From now on `port` is the line behind `handle` (0: stdin and stdout),
  // unless the sysop named it. Takes effect when the port is next opened.
  virtual void UseHandle(int /*port*/, int /*handle*/) {}
  // Why Port(port) gave no line, in words for the sysop (what to set);
  // empty when nothing is known.
  virtual std::string LineProblem(int /*port*/) { return {}; }
};

// The registers of a software interrupt call, as the caller loads them and
// the handler leaves them.
struct Registers {
  std::uint16_t Ax = 0, Bx = 0, Cx = 0, Dx = 0;

  std::uint8_t Ah() const { return static_cast<std::uint8_t>(Ax >> 8); }
  std::uint8_t Al() const { return static_cast<std::uint8_t>(Ax & 0xFF); }
  void SetAh(std::uint8_t v) { Ax = static_cast<std::uint16_t>((Ax & 0x00FF) | (v << 8)); }
  void SetAl(std::uint8_t v) { Ax = static_cast<std::uint16_t>((Ax & 0xFF00) | v); }
};

// A FOSSIL driver resident beside the door, reached through interrupt 14h
// (function in AH, port counted from 0 in DX).
class Fossil {
 public:
  virtual ~Fossil() = default;
  virtual void Interrupt14(Registers& regs) = 0;
};

// The DOS and BIOS answers the framework asks for, and the idle call.
struct VideoBiosProfile {
  bool EgaBios = true;       // answers the EGA information call
  bool ColorDisplay = true;  // BH = 0 from that call
  int EquipmentVideo = 2;    // bits 4-5 of the equipment list
  int FontHeight = 16;       // scan lines per character
};

struct MultitaskerProfile {
  bool Desqview = false;
  std::uint8_t WindowsAnswer = 0;  // AL from the 1600h check
  int DosMajor = 7, DosMinor = 0;  // AH = 30h
  int TrueMajor = 7, TrueMinor = 0;  // AX = 3306h (BL, BH)
};

enum class IdleCall { kDosIdle, kMultiplexRelease, kDesqviewPause };

// Why the time slice is given up: a short wait inside some other loop, or a
// key wait, which may sleep until the next second when nothing changes.
enum class IdleFor { kTimeSlice, kKey };

class Machine {
 public:
  virtual ~Machine() = default;
  virtual MultitaskerProfile Multitasker() = 0;
  virtual VideoBiosProfile VideoBios() = 0;
  // Gives up the rest of the time slice. On Linux a yield that is back at
  // once when nothing else wants to run (1 ms at most when slices are given
  // up back to back); in a key wait, a wait for input on the caller's line
  // or the sysop's keyboard until the next whole second (what the status
  // line shows next), back at once when a byte arrives.
  virtual void Idle(IdleCall how, IdleFor why) = 0;
  // The door waits to send and the caller's line takes no more: sleeps
  // until the line can take more, a key comes from either side, the next
  // whole second starts (the countdown moves) or `max_ms` have passed.
  virtual void IdleForRoom(IdleCall how, unsigned max_ms) {
    (void)max_ms;
    Idle(how, IdleFor::kTimeSlice);
  }
  // The key wait has nothing to do for this many whole seconds from now
  // (1: until the next) but for what input brings: with nobody to see the
  // status line, its sleep need not end before then.
  virtual void NextDueInSeconds(unsigned seconds) { (void)seconds; }
  // Changes whenever input may have come (a poll of the inputs, a signal);
  // the same value twice says no byte or key can have arrived in between,
  // so the key wait may skip looking. A machine that cannot tell returns a
  // new value on every call.
  virtual std::uint64_t InputGeneration() { return ++unknown_generation_; }

 private:
  std::uint64_t unknown_generation_ = 0;
};

struct Env {
  Files* files = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  Console* console = nullptr;
  SerialPorts* serial = nullptr;
  Machine* machine = nullptr;
  // No FOSSIL driver loaded when null: interrupt 14h answers nothing.
  Fossil* fossil = nullptr;
  // The door's log file, as the sysop set it up; empty: no log.
  std::string log_file;
};

// The Env installed now (ScopedEnv sets it); every write to the screen and
// the line asks for it, so it is inline.
inline Env* installed_env = nullptr;
[[noreturn]] void NoEnvInstalled();
inline Env& CurrentEnv() {
  if (!installed_env) [[unlikely]]
    NoEnvInstalled();
  return *installed_env;
}

// Installs an Env for a scope and puts the previous one back at its end.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Short-hands for the installed Env.
inline Files& TheFiles() { return *CurrentEnv().files; }
inline Clock& TheClock() { return *CurrentEnv().clock; }
inline Console& TheConsole() { return *CurrentEnv().console; }
inline ScreenGrid& Screen() { return CurrentEnv().console->Grid(); }
inline Machine& TheMachine() { return *CurrentEnv().machine; }
inline SerialPorts& ThePorts() { return *CurrentEnv().serial; }

}  // namespace platform
