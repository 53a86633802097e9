/*
 * Plays the machine a door runs on from memory, so that a test scripts what happens and when.
 * Keys, received bytes and signal changes wait in queues with the moment they fall due, and become
 * visible once the shared clock reaches it. The idle calls are what move that clock here, by a
 * step or up to the next event. The console and the lines report new script and consumed input to
 * the machine, which derives from the queues whether input may have changed. When nothing more is
 * scripted, repeated idling ends in ScriptExhausted instead of a test that hangs.
 */
#include "platform/memory/memory_env.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

// ---- clock and random --------------------------------------------------------

namespace {
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
}

// Stores the time of day less what has already elapsed, so that adding the elapsed time gives the
// wanted time at once. Setting 01:00 after 5000 ms stores 3,600,000 - 5,000 = 3,595,000. The
// elapsed count itself stays, and the base may be negative.
void MemoryClock::Set(Date date, TimeOfDay time) {
  base_date_ = date;
  base_ms_ = ((time.Hour * 60LL + time.Minute) * 60 + time.Second) * 1000 + time.Hundredths * 10;
  base_ms_ -= static_cast<std::int64_t>(elapsed_ms_);
}

TimeOfDay MemoryClock::Now() {
  std::int64_t ms = base_ms_ + static_cast<std::int64_t>(elapsed_ms_);
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: -1 becomes 86,399,999, which is 23:59:59.99.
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
  // Rounds down, also below zero: 90,000,000 ms is day 1, and -1 ms is day -1, where plain
  // division would give 0. The day count then goes through sys_days, which carries month ends and
  // leap years.
  std::int64_t days = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
  sys_days base = year{base_date_.Year} / month{static_cast<unsigned>(base_date_.Month)} /
                  day{static_cast<unsigned>(base_date_.Day)};
  year_month_day today{base + std::chrono::days{days}};
  return Date{static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month())),
              static_cast<int>(static_cast<unsigned>(today.day()))};
}

// Scripted draws come first, in order; after them a generator continues that gives the same row
// for the same state. A scripted value outside 0 to n - 1 throws instead of being bent to fit, and
// is already used up by then. Without a script n must be above 0, as it is the divisor.
int MemoryRandom::Next(int n) {
  if (!scripted_.empty()) {
    int v = scripted_.front();
    scripted_.pop_front();
    if (v < 0 || v >= n) throw std::out_of_range("scripted draw " + std::to_string(v) +
                                                 " is not below " + std::to_string(n));
    return v;
  }
  state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  // The upper 31 bits are used because the low bits of such a generator repeat after short
  // periods; 31 bits also fit an int.
  return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(n));
}

// ---- console -----------------------------------------------------------------

void MemoryConsole::SetTerminal(bool present) {
  terminal_ = present;
  env_.profile.NoteScripted();
}

// Keys are queued in the order of the calls and not sorted by moment. Only the front one is looked
// at, so a key for 200 typed after one for 500 waits until the earlier one is read.
void MemoryConsole::Type(std::string_view keys, std::uint64_t at_ms) {
  for (char c : keys) keys_.push_back(Key{static_cast<std::uint8_t>(c), at_ms});
  env_.profile.NoteScripted();
}

// An extended key is two reads, a zero and then the scan code. Both fall due together, so the
// second is there as soon as the first is taken.
void MemoryConsole::PressExtended(std::uint8_t scan_code, std::uint64_t at_ms) {
  keys_.push_back(Key{0, at_ms});
  keys_.push_back(Key{scan_code, at_ms});
  env_.profile.NoteScripted();
}

// The moment may already be past, when a due key has not been read; callers that plan ahead
// compare it with the present.
std::optional<std::uint64_t> MemoryConsole::NextKeyAt() const {
  if (!terminal_ || keys_.empty()) return std::nullopt;
  return keys_.front().At;
}

bool MemoryConsole::KeyPressed() {
  return terminal_ && !keys_.empty() && keys_.front().At <= env_.time.Millis();
}

// Does not wait: reading with no key due would hang a real door, so here it throws.
std::uint8_t MemoryConsole::ReadKey() {
  if (!KeyPressed()) throw ScriptExhausted("ReadKey with no key available");
  std::uint8_t c = keys_.front().Code;
  keys_.pop_front();
  env_.profile.NoteInput();
  return c;
}

// ---- serial lines ------------------------------------------------------------------

std::size_t MemoryLine::WriteMore(const std::uint8_t* data, std::size_t n) {
  ++more_writes_;
  // A line that gathers takes all n bytes or none; the write limit applies later, when the burst
  // is handed on. Otherwise Write decides how much is taken.
  if (!GathersBursts()) return Write(data, n);
  if (!TakesOutput()) return 0;
  gathered_.append(reinterpret_cast<const char*>(data), n);
  return n;
}

void MemoryLine::Push() {
  ++pushes_;
  HandOn();
}

// What was gathered leaves, as far as the line takes it.
void MemoryLine::HandOn() {
  if (gathered_.empty()) return;
  // Emptied before the call, because Write hands on whatever is still gathered and would otherwise
  // come back here without end.
  std::string burst = std::exchange(gathered_, {});
  const std::size_t taken = Write(reinterpret_cast<const std::uint8_t*>(burst.data()), burst.size());
  // The rest stays for the next try: of 10 bytes with a write limit of 4, 6 remain.
  gathered_ = burst.substr(taken);
}

// Gathered bytes go out first, to keep the order. If some of them stay behind, nothing of the new
// data is taken and the caller has to try again.
std::size_t MemoryLine::Write(const std::uint8_t* data, std::size_t n) {
  if (!gathered_.empty()) {
    HandOn();
    if (!gathered_.empty()) return 0;
  }
  if (!TakesOutput()) return 0;
  StateMayHaveChanged();
  // A limit of 0 means none. The result counts the bytes taken from the caller, even where their
  // UTF-8 form in sent_ is longer.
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
  if (typed_.empty() && incoming_.empty()) return 0;  // as the key wait finds it most of the time
  const std::uint64_t now = env_.time.Millis();
  std::size_t n = 0;
  bool took = false;
  while (n < max) {
    // Decoded bytes left from an earlier round or call go before anything new, since they were
    // received first.
    if (!typed_.empty()) {
      const std::size_t k = std::min(max - n, typed_.size());
      std::memcpy(data + n, typed_.data(), k);
      typed_.erase(0, k);
      n += k;
      continue;
    }
    if (incoming_.empty() || incoming_.front().At > now) break;
    Burst& burst = incoming_.front();
    took = true;
    if (utf8_) {
      // One byte may complete a character or only begin it, so n does not move here; the next
      // round picks up whatever was decoded.
      decoder_.Take(static_cast<std::uint8_t>(burst.Bytes[burst.Read++]), typed_);
    } else {
      // A run of the burst at once: the bytes are not looked at one by one.
      const std::size_t k = std::min(max - n, burst.Bytes.size() - burst.Read);
      std::memcpy(data + n, burst.Bytes.data() + burst.Read, k);
      burst.Read += k;
      n += k;
    }
    if (burst.Read == burst.Bytes.size()) incoming_.erase(incoming_.begin());
  }
  if (took) env_.profile.NoteScripted();  // the next byte's moment counts now
  // Bytes can be taken without any being returned, when a UTF-8 sequence is still incomplete; that
  // does not count as input.
  if (n) env_.profile.NoteInput();
  return n;
}

// Counts the reading. TakesOutput goes through SignalsNow instead, so its own look is not counted.
ModemSignals MemoryLine::Signals() {
  ++signal_reads_;
  return SignalsNow();
}

ModemSignals MemoryLine::SignalsNow() {
  std::uint64_t now = env_.time.Millis();
  // Applies all the changes due, in order, so that the last one due decides a signal.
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

// A moment of 0 takes effect at once, past the queue. Others are inserted before the first later
// change, which keeps the queue sorted and leaves changes of the same moment in the order they
// were scripted.
void MemoryLine::Schedule(Signal which, bool on, std::uint64_t at_ms) {
  env_.profile.NoteScripted();
  if (at_ms == 0) {
    Flag(which) = on;
    StateMayHaveChanged();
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
  SignalsNow();  // the changes due by now
  return reading_;
}

// Looks at the fronts only and may return a moment already past, for bytes that are due but
// unread.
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
  // Skips due changes that have not been applied yet, as this const method cannot apply them.
  auto change = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) { return c.At > now; });
  if (change != changes_.end() && (!next || change->At < *next)) next = change->At;
  return next;
}

// Purging input also drops bursts scripted for later, and resets the decoder so that half a
// character does not join the next bytes. Purging output drops only what is gathered; sent_ keeps
// what has left.
void MemoryLine::Purge(bool input, bool output) {
  if (input) {
    ++input_purges_;
    incoming_.clear();
    typed_.clear();
    decoder_.Reset();
  }
  if (output) {
    ++output_purges_;
    gathered_.clear();
  }
}

void MemoryLine::Receive(std::string_view bytes, std::uint64_t at_ms) {
  // An empty burst must not be queued: the UTF-8 branch of Read takes a byte before it checks for
  // the end.
  if (!bytes.empty()) incoming_.push_back(Burst{.Bytes = std::string(bytes), .At = at_ms});
  env_.profile.NoteScripted();
}

MemorySerialPorts::MemorySerialPorts(MemoryEnv& env) {
  lines_.reserve(4);
  for (int i = 0; i < 4; ++i) lines_.push_back(std::make_unique<MemoryLine>(env));
}

// Ports count from 1, the lines from 0. An unplugged port looks the same to the caller as one that
// does not exist.
SerialLine* MemorySerialPorts::Port(int port) {
  if (port < 1 || port > 4 || unplugged_.contains(port)) return nullptr;
  return lines_[port - 1].get();
}

// ---- machine -----------------------------------------------------------------

void MemoryMachine::Idle(IdleCall how, IdleFor) {
  ++idle_calls_[static_cast<int>(how)];
  env_.time.Advance(idle_step_ms_);
  if (!env_.InputExhausted()) return;
  // With a limit of 3 the fourth such call throws. The count is cleared first, so a test that
  // catches this starts afresh.
  if (++idle_without_input_ > idle_limit_) {
    idle_without_input_ = 0;
    throw ScriptExhausted("the door waits for input but the test scripted no more keys");
  }
}

// The number rises when something new was scripted or the next due moment has come. With a key due
// at 500 and a call at 400, calls up to 499 return the same number and the one at 500 a new one.
std::uint64_t MemoryMachine::InputGeneration() {
  const std::uint64_t now = env_.time.Millis();
  if (scripted_ == seen_scripted_ && now < next_due_ms_) return generation_;
  seen_scripted_ = scripted_;
  ++generation_;
  next_due_ms_ = UINT64_MAX;
  auto consider = [&](std::optional<std::uint64_t> at) {
    // Only moments still ahead count; one already past would make the number rise on every call.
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
  // At 1250 with 5000 ms allowed, the next whole second is 750 ms away, so the wait ends at 2000.
  // The lower bound of 1 keeps time moving when max_ms is 0.
  std::uint64_t wake = now + std::max(1u, std::min(max_ms, 1000u - static_cast<unsigned>(now % 1000)));
  for (int port = 1; port <= 4; ++port) {
    MemoryLine& line = env_.lines.Line(port);
    if (!line.Signals().Cts || !line.TakesOutput()) room = false;
    // An event not after the present is left out, or the wait would have no length and the clock
    // would stand still.
    if (auto at = line.NextEventAt(); at && *at > now) wake = std::min(wake, *at);
  }
  if (auto at = env_.keys.NextKeyAt(); at && *at > now) wake = std::min(wake, *at);
  env_.time.Advance(room ? 1 : wake - now);
  if (!env_.InputExhausted()) return;
  // Shares its count with Idle, so a door that mixes both waits still reaches the limit.
  if (++idle_without_input_ > idle_limit_) {
    idle_without_input_ = 0;
    throw ScriptExhausted("the door waits for room on the line but nothing is scripted to come");
  }
}

// ---- env ---------------------------------------------------------------------

MemoryEnv::MemoryEnv() {
  // The pointers lead to members of this same object, so they hold only as long as it lives.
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
    // The cast is there because Line is not const; nothing is changed through it, only InputEmpty
    // is asked.
    if (!const_cast<MemorySerialPorts&>(lines).Line(port).InputEmpty()) return false;
  }
  return true;
}

}  // namespace platform
