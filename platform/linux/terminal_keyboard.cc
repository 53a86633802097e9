/*
 * Turns the bytes typed at a terminal into PC scan codes. Open loads the terminal's own key
 * strings into the decoder and registers the input with the poll set; once the idle wait marks it
 * ready, Update reads the bytes and feeds the decoder, from which finished keys are taken. Update
 * has to be called while nothing is typed too, because a held sequence is let go by time.
 */
#include "platform/linux/terminal_keyboard.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {
namespace {

struct KeyCapability {
  const char* Name;
  std::uint8_t Scan;
};

// The terminal description's own key strings, added to the usual ones.
constexpr std::array kKeyCapabilities{
    KeyCapability{"kf1", 0x3B},
    KeyCapability{"kf2", 0x3C},
    KeyCapability{"kf3", 0x3D},
    KeyCapability{"kf4", 0x3E},
    KeyCapability{"kf5", 0x3F},
    KeyCapability{"kf6", 0x40},
    KeyCapability{"kf7", 0x41},
    KeyCapability{"kf8", 0x42},
    KeyCapability{"kf9", 0x43},
    KeyCapability{"kf10", 0x44},
    KeyCapability{"kf11", scan::kF11},
    KeyCapability{"kf12", scan::kF12},
    KeyCapability{"kcuu1", scan::kUp},
    KeyCapability{"kcud1", scan::kDown},
    KeyCapability{"kcub1", scan::kLeft},
    KeyCapability{"kcuf1", scan::kRight},
    KeyCapability{"khome", scan::kHome},
    KeyCapability{"kend", scan::kEnd},
    KeyCapability{"kpp", scan::kPageUp},
    KeyCapability{"knp", scan::kPageDown},
    KeyCapability{"kich1", scan::kInsert},
    KeyCapability{"kdch1", scan::kDelete},
    KeyCapability{"kcbt", scan::kShiftTab},
    KeyCapability{"kb2", scan::kCenter},
};

}  // namespace

void TerminalKeyboard::Open(int fd, bool utf8,
                            const std::function<std::string(const char*)>& capability) {
  // The poll set works on input_ by its address, so an earlier watch ends before input_ is
  // assigned anew.
  Close();
  for (const auto& key : kKeyCapabilities) {
    if (auto bytes = capability(key.Name); !bytes.empty()) decoder_.AddSequence(bytes, key.Scan);
  }
  decoder_.SetUtf8(utf8);
  input_ = WatchedInput{.Fd = fd};
  inputs_.WatchInput(&input_);
  open_ = true;
}

void TerminalKeyboard::Close() {
  if (!open_) return;
  inputs_.UnwatchInput(&input_);
  open_ = false;
}

bool TerminalKeyboard::Update(std::uint64_t now_ms) {
  if (!open_) return true;
  // The common case makes no system call: input is read only once the
  // idle wait saw some.
  bool gone = false;
  if (input_.Ready) {
    input_.Ready = false;
    std::uint8_t bytes[256];
    ssize_t n = read(input_.Fd, bytes, sizeof bytes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) decoder_.Feed(bytes[i], now_ms);
    } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
      // A read of 0 bytes alone is not the end: with VMIN at 0 it also means that nothing was
      // there, so HungUp decides. Errors other than EAGAIN and EINTR do end it.
      gone = n < 0 || input_.HungUp;
    }
  }
  if (decoder_.Holding()) decoder_.Poll(now_ms);
  return !gone;
}

}  // namespace platform
