#include "kit/core/door_input.h"

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/multitasker.h"
#include "kit/core/serial.h"
#include "kit/core/status_line.h"
#include "kit/core/sysop_keys.h"
#include "platform/env.h"

namespace kit {
namespace {
constexpr std::uint8_t kCtrlA = 1;
constexpr std::uint8_t kCtrlN = 14;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kDelete = 127;
constexpr std::size_t kMaxLine = 255;
}  // namespace

std::optional<std::uint8_t> ReadCallerByte() {
  if (SerialCharWaiting()) return SerialReceive();
  return std::nullopt;
}

namespace {

// The keys held while the door waited to send come first.
bool LocalKeyWaiting() {
  return !Door.Run.HeldLocalKeys.empty() || platform::TheConsole().KeyPressed();
}

std::uint8_t NextLocalByte() {
  std::string& held = Door.Run.HeldLocalKeys;
  if (held.empty()) return platform::TheConsole().ReadKey();
  auto key = static_cast<std::uint8_t>(held.front());
  held.erase(0, 1);
  return key;
}

// The count of the first pass from `count` on that calls something: a time
// slice (every hundredth), a status line refresh, or a word to the seat.
// Passes before it that find nothing new do nothing but count, so a quiet
// wait counts them in one step. Without a status line the counter wraps,
// and from there on the passes go one by one, as they always have.
std::int16_t NextCallingPass(std::int16_t count, bool status_line) {
  if (count < 0 || (status_line ? count == 0 || count >= 1000 : count % 1000 == 0)) return count;
  const int slice = count - count % 100 + 99;
  return slice > INT16_MAX ? count : static_cast<std::int16_t>(slice);
}

// The next key the caller typed: bytes are read until one is known or none
// waits; `came` is set when a byte came.
std::optional<std::uint8_t> NextCallerKey(bool& came) {
  CallerKeys& typed = Door.Run.CallerInput;
  const std::uint64_t now = platform::TheClock().Millis();
  for (;;) {
    if (auto key = typed.Next(now)) return key;
    auto byte = ReadCallerByte();
    if (!byte) return std::nullopt;
    came = true;
    typed.Take(*byte, now);
  }
}

}  // namespace

std::uint8_t ReadLocalKey() {
  std::uint8_t key = NextLocalByte();
  if (key != 0 || !LocalKeyWaiting()) return key;
  std::uint8_t scan = NextLocalByte();
  if (scan >= 0x3B && scan <= 0x44) return SysopKey(scan - 0x3B + 1);
  return 0;
}

std::uint8_t WaitKey() {
  Door.Run.IdleCount = 0;
  std::uint8_t candidate = 0;
  Door.Run.LastKeyRemote = false;
  // What the door wrote leaves before it waits, and the screen it kept
  // back is drawn.
  if (!Door.Caller.LocalMode) SerialFlush();
  platform::Screen().Settle();
  auto& console = platform::TheConsole();
  console.Present();
  auto& machine = platform::TheMachine();
  // After a pass that found nothing waiting anywhere, the next one looks
  // again only once the machine says input may have come.
  bool quiet = false;
  std::uint64_t quiet_generation = 0;
  const CallerKeys& typed = Door.Run.CallerInput;
  for (;;) {
    std::uint64_t generation = machine.InputGeneration();
    // A held Esc is given when its time is up, whether or not input came.
    bool look = !quiet || generation != quiet_generation ||
                (typed.Holding() && platform::TheClock().Millis() >= typed.DueAtMs());
    // Only a call brings input (on Linux the poll; a signal is seen by the
    // time slice's own check too), so the passes up to the next call would
    // all be this one: it stands for them.
    if (!look) Door.Run.IdleCount = NextCallingPass(Door.Run.IdleCount, Door.Config.StatusLineOn);
    quiet = true;  // until this pass finds something
    // A hang-up comes as input too: the pass after the poll saw it notices.
    if (look && !Door.Caller.LocalMode) {
      if (!CarrierPresent()) CarrierDropped();
      bool came = false;
      if (auto key = NextCallerKey(came)) {
        // Linux telnet clients and PuTTY send DEL for Backspace; it is
        // Backspace to every reader of keys, as on the sysop's keyboard.
        candidate = *key == kDelete ? kBackspace : *key;
        Door.Run.LastKeyRemote = true;
        quiet = false;
      }
      if (came) quiet = false;
      // Output still queued is handed on by the receive pass.
      if (SerialOutputQueued()) quiet = false;
    }
    // Someone came to look: what they will see is brought up to date
    // before the console answers them (nobody watching, the status line
    // may have been left for a minute).
    if (look && console.OnlookerWaiting()) {
      if (Door.Config.StatusLineOn) {
        UpdateStatusLine();
      } else {
        TellSeat();
      }
    }
    if (look && LocalKeyWaiting()) {
      candidate = ReadLocalKey();
      quiet = false;
    }
    quiet_generation = generation;
    bool done = candidate != 0;
    // While an Esc is held the slice is a short one, not the key wait's
    // sleep until the next second.
    if (!done && Door.Run.IdleCount % 100 == 99) {
      GiveTimeSlice(typed.Holding() ? platform::IdleFor::kTimeSlice : platform::IdleFor::kKey);
    }
    Door.Run.IdleCount = static_cast<std::int16_t>(Door.Run.IdleCount + 1);
    if (Door.Config.StatusLineOn) {
      if (Door.Run.IdleCount == 1) UpdateStatusLine();
      if (Door.Run.IdleCount > 1000) Door.Run.IdleCount = 0;
    } else if (Door.Run.IdleCount % 1000 == 1) {
      // No status line to update: the sysop's seat still hears the time left.
      TellSeat();
    }
    if (done) return candidate;
  }
}

void DropTypedAhead() {
  if (!Door.Caller.LocalMode) {
    while (ReadCallerByte()) {
    }
    Door.Run.CallerInput.Reset();
  }
  auto& console = platform::TheConsole();
  while (console.KeyPressed()) console.ReadKey();
}

std::uint8_t GetKey() {
  for (;;) {
    std::uint8_t key = WaitKey();
    if (key != kCtrlA && key != kCtrlN) return key;
  }
}

std::uint8_t GetTypedKey() {
  std::uint8_t key = GetKey();
  if (key == kBackspace || key == 9 || key == kEnter || (key >= 32 && key <= 126)) return key;
  return '.';
}

std::string TakeStackedCommand() {
  std::string stacked = Door.Run.StackedCommands.str();
  if (stacked.empty()) return {};
  auto semicolon = stacked.find(';');
  if (semicolon == std::string::npos) {
    Door.Run.StackedCommands.clear();
    return stacked;
  }
  Door.Run.StackedCommands = stacked.substr(semicolon + 1);
  return stacked.substr(0, semicolon);
}

std::string ReadLine() {
  std::string line = TakeStackedCommand();
  if (!line.empty()) {
    DoorWrite(line);
  } else {
    for (;;) {
      std::uint8_t key = GetTypedKey();
      if (key == kEnter) break;
      if (key == kBackspace) {
        if (!line.empty()) {
          line.pop_back();
          DoorWrite("\b \b");
        }
        continue;
      }
      if (line.size() < kMaxLine) line.push_back(static_cast<char>(key));
      DoorWrite(std::string_view(reinterpret_cast<const char*>(&key), 1));
    }
    if (line.find(';') != std::string::npos) {
      Door.Run.StackedCommands = line;
      line = TakeStackedCommand();
    }
  }
  DoorWriteLn("");
  return line;
}

}  // namespace kit
