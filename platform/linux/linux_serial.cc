#include "platform/linux/linux_serial.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/fossil.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_port_map.h"
#include "platform/linux/tty_rate.h"
#include "platform/program.h"
#include "platform/termination.h"
#include "platform/utf8_codec.h"

namespace platform {
namespace {

// How often a line looks at its descriptors by itself when the idle wait has
// not flagged them: input, a hang-up, the modem signals.
constexpr std::uint64_t kCheckEveryMs = 4;
// How long a drain goes on offering output to a peer that takes none.
constexpr std::uint64_t kDrainPatienceMs = 10'000;

// The coarse clock is a plain read of the kernel's tick, cheap enough for
// every pass of the key wait; its few milliseconds of grain are all we need.
std::uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// One side of a line and how to use it without blocking.
struct End {
  int Fd = -1;
  bool Socket = false;
  bool Tty = false;
  // A descriptor shared with the BBS stays blocking for the BBS: O_NONBLOCK
  // is set around each call and taken off again.
  bool Toggle = false;
  int Flags = 0;
};

End Describe(int fd, bool opened_non_blocking) {
  End end;
  end.Fd = fd;
  struct stat st{};
  end.Socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  end.Tty = isatty(fd);
  end.Flags = fcntl(fd, F_GETFL);
  end.Toggle = !end.Socket && !opened_non_blocking && !(end.Flags & O_NONBLOCK);
  return end;
}

class NonBlocking {
 public:
  explicit NonBlocking(const End& end) : end_(end) {
    if (end_.Toggle) fcntl(end_.Fd, F_SETFL, end_.Flags | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (end_.Toggle) fcntl(end_.Fd, F_SETFL, end_.Flags);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  const End& end_;
};

struct IoResult {
  ssize_t N;
  int Error;
};

IoResult ReadSome(const End& end, void* buf, std::size_t n) {
  NonBlocking non_blocking(end);
  ssize_t r;
  do r = end.Socket ? recv(end.Fd, buf, n, MSG_DONTWAIT) : read(end.Fd, buf, n);
  while (r < 0 && errno == EINTR);
  return {r, r < 0 ? errno : 0};
}

IoResult WriteSome(const End& end, const void* buf, std::size_t n) {
  NonBlocking non_blocking(end);
  ssize_t r;
  do r = end.Socket ? send(end.Fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(end.Fd, buf, n);
  while (r < 0 && errno == EINTR);
  return {r, r < 0 ? errno : 0};
}

struct NamedRate {
  std::int32_t Rate;
  speed_t Speed;
};
constexpr std::array kNamedRates{
    NamedRate{300, B300},     NamedRate{600, B600},     NamedRate{1200, B1200},
    NamedRate{2400, B2400},   NamedRate{4800, B4800},   NamedRate{9600, B9600},
    NamedRate{19200, B19200}, NamedRate{38400, B38400}, NamedRate{57600, B57600},
    NamedRate{115200, B115200},
};

void SetRateOn(int fd, std::int32_t rate) {
  auto named = std::ranges::find_if(kNamedRates, [rate](const NamedRate& r) { return r.Rate == rate; });
  if (named == kNamedRates.end()) {
    SetCustomTtyRate(fd, rate);
    return;
  }
  termios attrs{};
  if (tcgetattr(fd, &attrs) != 0) return;
  cfsetispeed(&attrs, named->Speed);
  cfsetospeed(&attrs, named->Speed);
  while (tcsetattr(fd, TCSANOW, &attrs) != 0 && errno == EINTR) {
  }
}

// Small packets are the point of a door's bursts; Nagle would hold them back.
void SetNoDelay(int fd) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

enum class TtyUse {
  kStdio,      // the door's own terminal: raw, nothing else changed
  kInherited,  // a tty the BBS handed over: raw, CLOCAL, no hang-up on close
  kDevice,     // a serial device we opened: also 8N1 and CTS flow control
};

class DescriptorLine : public LinuxLine {
 public:
  DescriptorLine(int in_fd, int out_fd, bool own_fd, bool device) : own_fd_(own_fd), device_(device) {
    in_ = Describe(in_fd, own_fd);
    out_ = out_fd == in_fd ? in_ : Describe(out_fd, own_fd);
    int bits = 0;
    modem_ = in_.Tty && ioctl(in_.Fd, TIOCMGET, &bits) == 0;
    struct stat in_st{}, out_st{};
    separate_out_ = out_fd != in_fd && fstat(in_fd, &in_st) == 0 && fstat(out_fd, &out_st) == 0 &&
                    (in_st.st_dev != out_st.st_dev || in_st.st_ino != out_st.st_ino);
    watch_.Fd = in_.Fd;
    WatchInput(&watch_);
  }
  ~DescriptorLine() override { DescriptorLine::Release(); }
  DescriptorLine(const DescriptorLine&) = delete;
  DescriptorLine& operator=(const DescriptorLine&) = delete;

  // The caller's terminal takes UTF-8, not code page 437.
  void SpeakUtf8() { utf8_ = true; }

  std::size_t Write(const std::uint8_t* data, std::size_t n) override {
    if (released_ || hung_up_ || n == 0 || !FlushPending()) return 0;
    if (!utf8_) return RawWrite(data, n);
    // Longer than what the door gave: what the descriptor does not take at
    // once waits for the next call.
    AppendUtf8(data, n, pending_);
    FlushPending();
    return n;
  }

  std::size_t Read(std::uint8_t* data, std::size_t max) override {
    if (!utf8_) return RawRead(data, max);
    std::uint8_t raw[512];
    while (typed_.size() < max) {
      std::size_t n = RawRead(raw, std::min(sizeof raw, max));
      if (n == 0) break;
      for (std::size_t i = 0; i < n; ++i) decoder_.Take(raw[i], typed_);
    }
    return TakeTyped(data, max);
  }

  ModemSignals Signals() override {
    if (released_) return {};
    std::uint64_t now = NowMs();
    if (now - signals_at_ms_ >= kCheckEveryMs) {
      signals_at_ms_ = now;
      if (!hung_up_) LookIfDue(now);
      if (!pending_.empty()) FlushPending();
      int bits = 0;
      if (modem_ && ioctl(in_.Fd, TIOCMGET, &bits) == 0) {
        signals_ = {.Dcd = (bits & TIOCM_CAR) != 0, .Cts = (bits & TIOCM_CTS) != 0,
                    .Dsr = (bits & TIOCM_DSR) != 0, .Ri = (bits & TIOCM_RNG) != 0};
      } else {
        signals_ = {.Dcd = true, .Cts = true, .Dsr = true, .Ri = false};
      }
    }
    ModemSignals now_signals = signals_;
    if (HungUp()) now_signals.Dcd = false;
    return now_signals;
  }

  void SetRate(std::int32_t bits_per_second) override {
    // Only a device of our own: a BBS's tty or socket keeps its settings.
    if (!released_ && device_) SetRateOn(out_.Fd, bits_per_second);
  }

  void SetDtrRts(bool dtr, bool rts) override {
    if (released_ || !modem_) return;
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (raise) ioctl(out_.Fd, TIOCMBIS, &raise);
    if (lower) ioctl(out_.Fd, TIOCMBIC, &lower);
  }

  void Drain() override {
    if (released_) return;
    std::uint64_t progress_at = NowMs();
    while (!pending_.empty() && !HungUp() && !TerminationRequested()) {
      std::size_t before = pending_.size();
      if (FlushPending()) break;
      if (pending_.size() < before) {
        progress_at = NowMs();
      } else if (NowMs() - progress_at > kDrainPatienceMs) {
        break;
      }
      pollfd writable{out_.Fd, POLLOUT, 0};
      poll(&writable, 1, 50);
    }
    // Then the tty's own queue. A modem that holds CTS low may never send
    // it, so the wait ends when the carrier goes, when the BBS asks the door
    // to end, or when nothing has left for a while (tcdrain would wait for
    // good, and no signal interrupts it).
    if (out_.Tty && !HungUp()) {
      int queued = 0, last = -1;
      progress_at = NowMs();
      while (ioctl(out_.Fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !TerminationRequested() &&
             (!device_ || Signals().Dcd)) {
        if (queued != last) {
          last = queued;
          progress_at = NowMs();
        } else if (NowMs() - progress_at > kDrainPatienceMs) {
          break;
        }
        poll(nullptr, 0, 10);
      }
    }
  }

  void Purge(bool input, bool output) override {
    if (released_) return;
    if (input) {
      if (in_.Tty) {
        tcflush(in_.Fd, TCIFLUSH);
      } else {
        std::uint8_t junk[512];
        while (RawRead(junk, sizeof junk, true) == sizeof junk) {
        }
      }
      watch_.Ready = false;
      decoder_.Reset();
      typed_.clear();
    }
    if (output) {
      pending_.clear();
      if (out_.Tty) tcflush(out_.Fd, TCOFLUSH);
    }
  }

  void Release() override {
    if (released_) return;
    Drain();
    UnwatchInput(&watch_);
    for (const auto& saved : saved_) {
      while (tcsetattr(saved.Fd, TCSANOW, &saved.Attrs) != 0 && errno == EINTR) {
      }
    }
    if (own_fd_) close(in_.Fd);
    released_ = true;
  }

  int WaitHandle() override { return in_.Fd; }

  // Raw mode on a tty end; what was there comes back when the line is let go.
  bool MakeRaw(int fd, TtyUse use, std::string* error) {
    termios attrs{};
    if (tcgetattr(fd, &attrs) != 0) {
      *error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
      return false;
    }
    Saved saved{fd, attrs};
    bool line_of_its_own = use != TtyUse::kStdio;
    // Never hang up the caller, not even with the BBS's settings back.
    if (line_of_its_own) saved.Attrs.c_cflag &= ~HUPCL;
    cfmakeraw(&attrs);
    attrs.c_cc[VMIN] = 1;
    attrs.c_cc[VTIME] = 0;
    if (line_of_its_own) {
      // CLOCAL: a dropped carrier is read from DCD, not sent as SIGHUP.
      attrs.c_cflag |= CLOCAL | CREAD;
      attrs.c_cflag &= ~HUPCL;
    }
    if (use == TtyUse::kDevice) {
      attrs.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
      attrs.c_cflag |= CS8 | CRTSCTS;
    }
    int r;
    do r = tcsetattr(fd, TCSANOW, &attrs);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      *error = std::string("cannot set the terminal up: ") + std::strerror(errno);
      return false;
    }
    saved_.push_back(saved);
    return true;
  }

 protected:
  // Reads only what the idle wait or a due check found waiting, or what
  // is there at once when asked to.
  std::size_t RawRead(std::uint8_t* data, std::size_t max, bool at_once = false) {
    if (released_ || hung_up_ || max == 0) return 0;
    if (!watch_.Ready && !at_once) {
      LookIfDue(NowMs());
      if (!watch_.Ready || hung_up_) return 0;
    }
    auto [n, error] = ReadSome(in_, data, max);
    if (n > 0) {
      if (static_cast<std::size_t>(n) < max) watch_.Ready = false;
      return static_cast<std::size_t>(n);
    }
    watch_.Ready = false;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return 0;
    // A tty set to return at once gives 0 for "nothing yet", not an end.
    if (n == 0 && in_.Tty && !InputHungUp()) return 0;
    HangUp();  // end of file, EIO, a reset connection
    return 0;
  }

  // One write, retried after a short write or a signal until the
  // descriptor takes no more; the bytes taken.
  std::size_t RawWrite(const std::uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      auto [w, error] = WriteSome(out_, data + done, n - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && error != EAGAIN && error != EWOULDBLOCK) HangUp();  // EPIPE, ECONNRESET, EIO
      break;
    }
    return done;
  }

  // True when no output is left waiting in the line.
  bool FlushPending() {
    if (pending_.empty()) return true;
    pending_.erase(0, RawWrite(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size()));
    return pending_.empty();
  }

  bool HungUp() const { return hung_up_ || TerminationRequested(); }

  // Hands over what the caller typed, in code page 437, up to `max` bytes.
  std::size_t TakeTyped(std::uint8_t* data, std::size_t max) {
    std::size_t n = std::min(max, typed_.size());
    std::copy_n(typed_.begin(), n, data);
    typed_.erase(0, n);
    return n;
  }

  // Output the descriptor has not taken yet, already encoded.
  std::string pending_;
  bool utf8_ = false;
  Utf8Decoder decoder_;
  std::string typed_;  // decoded from UTF-8, not yet read

 private:
  struct Saved {
    int Fd;
    termios Attrs;
  };

  void HangUp() {
    if (hung_up_) return;
    hung_up_ = true;
    // A hung-up descriptor is always "ready"; the idle wait must not spin on it.
    UnwatchInput(&watch_);
    watch_.Ready = false;
  }

  bool InputHungUp() {
    pollfd p{in_.Fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
  }

  // Looks at the descriptors when it is time, unless the idle wait has
  // looked at the input since (and the output is the same file).
  void LookIfDue(std::uint64_t now) {
    if (now - checked_at_ms_ < kCheckEveryMs) return;
    bool idle_looked = watch_.Polls != seen_polls_;
    seen_polls_ = watch_.Polls;
    if (idle_looked && !separate_out_) {
      checked_at_ms_ = now;
      return;
    }
    CheckNow(now);
  }

  void CheckNow(std::uint64_t now) {
    checked_at_ms_ = now;
    std::array<pollfd, 2> fds{pollfd{in_.Fd, POLLIN, 0}, pollfd{out_.Fd, 0, 0}};
    nfds_t count = separate_out_ ? 2 : 1;
    int r;
    do r = poll(fds.data(), count, 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return;
    short in = fds[0].revents;
    if (in & POLLIN) {
      watch_.Ready = true;  // data, or the end of it: the read tells
    } else if (in & (POLLHUP | POLLERR | POLLNVAL)) {
      HangUp();
    }
    if (separate_out_ && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) HangUp();
  }

  End in_, out_;
  bool own_fd_;
  bool device_;
  bool modem_ = false;         // the tty answers for its modem lines
  bool separate_out_ = false;  // output goes to another file (stdio over pipes)
  bool hung_up_ = false;
  WatchedInput watch_;
  std::uint64_t checked_at_ms_ = 0, signals_at_ms_ = 0;
  unsigned seen_polls_ = 0;
  ModemSignals signals_{};
  std::vector<Saved> saved_;
};

// The options we take part in: we echo and suppress go-ahead; the client may
// suppress go-ahead and either side may send 8-bit data. Everything else is
// refused.
constexpr telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class TelnetLine : public DescriptorLine {
 public:
  explicit TelnetLine(int fd) : DescriptorLine(fd, fd, false, false) {
    telnet_ = telnet_init(kTelnetOptions, &TelnetLine::OnEvent, 0, this);
    // A plain telnet client then types in character mode, without echoing.
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    FlushPending();
  }
  ~TelnetLine() override {
    Release();
    telnet_free(telnet_);
  }

  std::size_t Read(std::uint8_t* data, std::size_t max) override {
    std::uint8_t raw[512];
    while (decoded_.size() < max) {
      std::size_t n = RawRead(raw, sizeof raw);
      if (n == 0) break;
      telnet_recv(telnet_, reinterpret_cast<const char*>(raw), n);
      FlushPending();  // our answers to the client's negotiations
    }
    std::size_t n = std::min(max, decoded_.size());
    if (n == 0) return 0;
    std::copy_n(decoded_.begin(), n, data);
    decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // Takes all `n` bytes once the line is clear; what the socket does not
  // take at once waits, encoded, for the next call.
  std::size_t Write(const std::uint8_t* data, std::size_t n) override {
    if (Released() || HungUp() || n == 0 || !FlushPending()) return 0;
    if (utf8_) {
      std::string text;
      AppendUtf8(data, n, text);
      telnet_send(telnet_, text.data(), text.size());
      FlushPending();
      return n;
    }
    telnet_send(telnet_, reinterpret_cast<const char*>(data), n);  // doubles 0xFF
    FlushPending();
    return n;
  }

  // The client's negotiations in what is purged still get their answers.
  void Purge(bool input, bool output) override {
    if (input && !Released()) {
      std::uint8_t raw[512];
      std::size_t n;
      while ((n = RawRead(raw, sizeof raw, true)) > 0) telnet_recv(telnet_, reinterpret_cast<const char*>(raw), n);
      FlushPending();
      decoded_.clear();
      after_cr_ = false;
      decoder_.Reset();
    }
    DescriptorLine::Purge(false, output);
  }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (event->type) {
      case TELNET_EV_DATA:
        line->TakeData(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_SEND:
        line->pending_.append(event->data.buffer, event->data.size);
        break;
      default:  // negotiations are answered from the table; commands are dropped
        break;
    }
  }

  // A telnet line end is CR LF or CR NUL; the door takes Enter as one CR.
  void TakeData(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto byte = static_cast<std::uint8_t>(data[i]);
      if (after_cr_) {
        after_cr_ = false;
        if (byte == 0 || byte == '\n') continue;
      }
      if (byte == '\r') after_cr_ = true;
      if (!utf8_) {
        decoded_.push_back(byte);
        continue;
      }
      std::string typed;
      decoder_.Take(byte, typed);
      decoded_.insert(decoded_.end(), typed.begin(), typed.end());
    }
  }

  telnet_t* telnet_ = nullptr;
  std::deque<std::uint8_t> decoded_;
  bool after_cr_ = false;
};

std::unique_ptr<LinuxLine> OpenDevice(const std::string& path, bool utf8, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    *error = path + ": not a serial device";
    return nullptr;
  }
  auto line = std::make_unique<DescriptorLine>(fd, fd, true, true);
  if (!line->MakeRaw(fd, TtyUse::kDevice, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  if (utf8) line->SpeakUtf8();
  return line;
}

std::unique_ptr<LinuxLine> OpenStdio(bool utf8, std::string* error) {
  int in_flags = fcntl(0, F_GETFL), out_flags = fcntl(1, F_GETFL);
  if (in_flags < 0 || (in_flags & O_ACCMODE) == O_WRONLY) {
    *error = "stdio: standard input is not open for reading";
    return nullptr;
  }
  if (out_flags < 0 || (out_flags & O_ACCMODE) == O_RDONLY) {
    *error = "stdio: standard output is not open for writing";
    return nullptr;
  }
  ReleaseStdioForCaller();
  auto line = std::make_unique<DescriptorLine>(0, 1, false, false);
  struct stat in_st{}, out_st{};
  bool same_tty = isatty(0) && isatty(1) && fstat(0, &in_st) == 0 && fstat(1, &out_st) == 0 &&
                  in_st.st_rdev == out_st.st_rdev;
  if (isatty(0) && !line->MakeRaw(0, TtyUse::kStdio, error)) return nullptr;
  if (isatty(1) && !same_tty && !line->MakeRaw(1, TtyUse::kStdio, error)) return nullptr;
  if (utf8) line->SpeakUtf8();
  SetNoDelay(1);
  return line;
}

std::unique_ptr<LinuxLine> OpenDescriptor(std::string_view value, std::string* error) {
  std::string_view number = value.substr(3);
  bool telnet = false, utf8 = false;
  if (auto colon = number.find(':'); colon != std::string_view::npos) {
    std::string_view options = number.substr(colon + 1);
    number = number.substr(0, colon);
    for (bool more = true; more;) {
      auto next = options.find(':');
      more = next != std::string_view::npos;
      std::string_view option = options.substr(0, next);
      options = more ? options.substr(next + 1) : std::string_view();
      bool& flag = option == "telnet" ? telnet : utf8;
      if ((option != "telnet" && option != "utf8") || flag) {
        *error = std::string(value) + ": only \"telnet\" and \"utf8\", once each, may follow the descriptor number";
        return nullptr;
      }
      flag = true;
    }
  }
  int fd = -1;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty() || fd < 0) {
    *error = std::string(value) + ": not a descriptor number";
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    *error = std::string(value) + ": descriptor " + std::to_string(fd) + " is not open";
    return nullptr;
  }
  if ((flags & O_ACCMODE) != O_RDWR) {
    *error = std::string(value) + ": descriptor " + std::to_string(fd) +
             " is not open for reading and writing";
    return nullptr;
  }
  std::unique_ptr<DescriptorLine> line;
  if (telnet) {
    line = std::make_unique<TelnetLine>(fd);
  } else {
    line = std::make_unique<DescriptorLine>(fd, fd, false, false);
  }
  if (isatty(fd) && !line->MakeRaw(fd, TtyUse::kInherited, error)) {
    *error = std::string(value) + ": " + *error;
    return nullptr;
  }
  if (utf8) line->SpeakUtf8();
  SetNoDelay(fd);
  return line;
}

class LinuxPorts : public LinuxPortMap {
 public:
  SerialLine* Port(int port) override {
    if (port < 1 || port > 4) return nullptr;
    Slot& slot = slots_[port - 1];
    if (slot.Line && !slot.Line->Released()) return slot.Line.get();
    if (slot.Failed) return nullptr;
    std::string value = LineSetting(port);
    std::string error;
    slot.Line = OpenLinuxLine(port, value, &error);
    if (!slot.Line) {
      slot.Failed = true;  // said once; the door ends through the carrier test
      std::string name = "DOOR_COM" + std::to_string(port);
      std::string source = SysopNamed(port) ? name : value.empty() ? name + " not set" : "handed over by the BBS";
      AddEndMessage("COM" + std::to_string(port) + " (" + source + "): " + error);
    }
    return slot.Line.get();
  }

 private:
  struct Slot {
    std::unique_ptr<LinuxLine> Line;
    bool Failed = false;
  };
  std::array<Slot, 4> slots_;
};

}  // namespace

std::unique_ptr<LinuxLine> OpenLinuxLine(int port, std::string_view value, std::string* error) {
  // A caller gone from a pipe or socket is a carrier loss, never a signal.
  signal(SIGPIPE, SIG_IGN);
  if (value.empty()) return OpenDevice("/dev/ttyS" + std::to_string(port - 1), false, error);
  if (value.starts_with("fd:")) return OpenDescriptor(value, error);
  if (value == "stdio" || value.starts_with("stdio:")) {
    std::string_view options = value.substr(5);
    if (!options.empty() && options != ":utf8") {
      *error = std::string(value) + ": only \"utf8\" may follow stdio";
      return nullptr;
    }
    return OpenStdio(!options.empty(), error);
  }
  std::string_view path = value;
  bool utf8 = path.ends_with(":utf8");
  if (utf8) path.remove_suffix(5);
  return OpenDevice(std::string(path), utf8, error);
}

std::unique_ptr<SerialPorts> MakeLinuxSerialPorts() { return std::make_unique<LinuxPorts>(); }

SerialPorts* LinuxSerialPorts() {
  static std::unique_ptr<SerialPorts> ports = MakeLinuxSerialPorts();
  return ports.get();
}

Fossil* LinuxFossil() {
  static FossilStandIn fossil(*LinuxSerialPorts());
  return &fossil;
}

}  // namespace platform
