// A caller's line over one descriptor (or stdin and stdout): the bytes, the
// modem signals of a tty, the hang-up of a socket, pipe or pty, and the
// raw mode of a tty end, given back when the line is let go.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_line.h"
#include "platform/line_ends.h"
#include "platform/utf8_codec.h"

namespace platform {

// One side of a line and how to use it without blocking.
struct LineEnd {
  int Fd = -1;
  bool Socket = false;
  bool Tty = false;
  // A descriptor shared with the BBS stays blocking for the BBS: O_NONBLOCK
  // is set around each call and taken off again.
  bool Toggle = false;
  int Flags = 0;
};

enum class TtyUse {
  kStdio,      // the door's own terminal: raw, nothing else changed
  kInherited,  // a tty the BBS handed over: raw, CLOCAL, no hang-up on close
  kDevice,     // a serial device we opened: also 8N1 and CTS flow control
};

class DescriptorLine : public LinuxLine {
 public:
  // `own_fd`: opened by the door, closed when let go. `device`: a serial
  // device of the door's own, whose carrier is its DCD. Its descriptors
  // are watched in `inputs`.
  DescriptorLine(InputWait& inputs, int in_fd, int out_fd, bool own_fd, bool device);
  ~DescriptorLine() override;
  DescriptorLine(const DescriptorLine&) = delete;
  DescriptorLine& operator=(const DescriptorLine&) = delete;

  void SetUtf8(LineUtf8 how) {
    utf8_in_ = how != LineUtf8::kNo;
    utf8_out_ = how == LineUtf8::kBoth;
  }

  std::size_t Write(const std::uint8_t* data, std::size_t n) override { return Send(data, n, false); }
  std::size_t WriteMore(const std::uint8_t* data, std::size_t n) override { return Send(data, n, true); }
  void Push() override { FlushPending(); }
  std::size_t Read(std::uint8_t* data, std::size_t max) override;
  ModemSignals Signals() override;
  // A BBS's tty or socket keeps its settings: only a device line sets a rate.
  void SetRate(std::int32_t) override {}
  void SetDtrRts(bool dtr, bool rts) override;
  void Drain() override;
  void Purge(bool input, bool output) override;
  void Release() override;
  int WaitHandle() override { return in_.Fd; }
  void HoldInput(bool held) override { watch_.Held = held; }

  // Raw mode on a tty end; what was there comes back when the line is let go.
  bool MakeRaw(int fd, TtyUse use, std::string* error);

 protected:
  // Reads only what the idle wait or a due check found waiting, or what
  // is there at once when asked to.
  std::size_t RawRead(std::uint8_t* data, std::size_t max, bool at_once = false);
  // One write, retried after a short write or a signal until the
  // descriptor takes no more; the bytes taken.
  std::size_t RawWrite(const std::uint8_t* data, std::size_t n);
  // True when no output is left waiting in the line.
  bool FlushPending();
  // Appends the bytes to pending_ as the descriptor is to get them: as
  // they are, or in UTF-8.
  virtual void Encode(const std::uint8_t* data, std::size_t n);
  // Bytes as they are, sent as given, nothing to encode.
  virtual bool SendsAsGiven() const { return !utf8_out_; }
  bool HungUp() const;
  // Hands over what the caller typed, in code page 437, up to `max` bytes.
  std::size_t TakeTyped(std::uint8_t* data, std::size_t max);
  // A character begun is waited for only so long: once no byte has come
  // for kHeldCharacterMs its bytes go to `out` as code page 437 (a lone
  // lead byte a code page 437 terminal typed). `came`: this read got bytes.
  void GiveUpHeldCharacter(bool came, std::string& out);
  const LineEnd& Out() const { return out_; }

  // Output the descriptor has not taken yet, already encoded.
  std::string pending_;
  bool utf8_in_ = false, utf8_out_ = false;
  Utf8Decoder decoder_;
  std::string typed_;  // decoded from UTF-8, not yet read
  // Enter as one CR; LF alone is Enter on a line that is no telnet one.
  LineEnds ends_{true};

 private:
  struct Saved {
    int Fd;
    termios Attrs;
  };

  // Takes all `n` bytes once the line has room for them (gathered with
  // what follows when `more`); what the descriptor does not take at once
  // waits, encoded, for the next call.
  std::size_t Send(const std::uint8_t* data, std::size_t n, bool more);
  void HangUp();
  bool InputHungUp();
  // Looks at the descriptors when it is time, unless the idle wait has
  // looked at the input since (and the output is the same file).
  void LookIfDue(std::uint64_t now);
  // The clock as the line's own checks read it: afresh after each idle wait
  // and every kCallsPerClockRead calls between, which on the key wait's
  // passes is some microseconds apart.
  std::uint64_t CheckMs();
  void CheckNow(std::uint64_t now);

  InputWait& inputs_;
  LineEnd in_, out_;
  bool own_fd_;
  bool device_;
  bool modem_ = false;         // the tty answers for its modem lines
  bool separate_out_ = false;  // output goes to another file (stdio over pipes)
  bool hung_up_ = false;
  WatchedInput watch_;
  WatchedOutput room_;
  bool drain_gave_up_ = false;  // and nothing was written since
  std::uint64_t checked_at_ms_ = 0, signals_at_ms_ = 0;
  std::uint64_t clock_ms_ = 0;
  unsigned clock_calls_left_ = 0, clock_polls_ = ~0u;
  unsigned seen_polls_ = 0;
  ModemSignals signals_{};
  std::vector<Saved> saved_;
};

}  // namespace platform
