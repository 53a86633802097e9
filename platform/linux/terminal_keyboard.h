// The sysop's terminal as a keyboard: its bytes, read in raw mode only
// once the idle wait saw some, decoded into the PC's keys (the terminal
// description's own key strings added to the usual ones).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/input_wait.h"
#include "platform/linux/key_decoder.h"

namespace platform {

class TerminalKeyboard {
 public:
  // Its input is watched in `inputs`, the program's poll set.
  explicit TerminalKeyboard(InputWait& inputs) : inputs_(inputs) {}
  ~TerminalKeyboard() { Close(); }
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // Starts reading `fd` in the idle wait. `capability` gives the terminal
  // description's string for a capability name; `utf8` says how typed
  // text arrives.
  void Open(int fd, bool utf8, const std::function<std::string(const char*)>& capability);
  // Stops reading; keys already decoded stay to be taken.
  void Close();
  // Drops every key and held sequence: what was typed was not the sysop's.
  void Forget() { decoder_ = KeyDecoder{}; }

  // Reads what the idle wait saw, if anything, and lets a held sequence
  // that is due go. False when the terminal went away.
  bool Update(std::uint64_t now_ms);
  bool HasKey() const { return decoder_.HasKey(); }
  std::uint8_t TakeKey() { return decoder_.TakeKey(); }
  // Milliseconds until a held key sequence is due, or -1.
  int KeyDueInMs(std::uint64_t now_ms) const {
    return decoder_.Holding() ? decoder_.MsUntilDue(now_ms) : -1;
  }

 private:
  InputWait& inputs_;
  KeyDecoder decoder_;
  WatchedInput input_;
  bool open_ = false;
};

}  // namespace platform
