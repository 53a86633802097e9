#include "platform/linux/descriptor_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/termination.h"

namespace platform {
namespace {

// How often a line looks at its descriptors by itself when the idle wait has
// not flagged them: input, a hang-up, the modem signals.
constexpr std::uint64_t kCheckEveryMs = 4;
// How long a drain goes on offering output to a peer that takes none: a
// caller who stopped reading does not keep the door past a second.
constexpr std::uint64_t kDrainPatienceMs = 1'000;
// How long the rest of a UTF-8 character is waited for: longer than the
// gap between its bytes over a slow link, short enough that a code page
// 437 terminal's key whose byte begins a UTF-8 character feels immediate.
constexpr std::uint64_t kHeldCharacterMs = 100;
// A burst is gathered up to this much before it is written to a socket or
// a pipe: their own buffers hold far more, and each write wakes the reader.
constexpr std::size_t kGatherBytes = 64 * 1024;

// The coarse clock is a plain read of the kernel's tick, cheap enough for
// every pass of the key wait; its few milliseconds of grain are all we need.
std::uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

LineEnd Describe(int fd, bool opened_non_blocking) {
  LineEnd end;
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
  explicit NonBlocking(const LineEnd& end) : end_(end) {
    if (end_.Toggle) fcntl(end_.Fd, F_SETFL, end_.Flags | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (end_.Toggle) fcntl(end_.Fd, F_SETFL, end_.Flags);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  const LineEnd& end_;
};

struct IoResult {
  ssize_t N;
  int Error;
};

IoResult ReadSome(const LineEnd& end, void* buf, std::size_t n) {
  NonBlocking non_blocking(end);
  ssize_t r;
  do r = end.Socket ? recv(end.Fd, buf, n, MSG_DONTWAIT) : read(end.Fd, buf, n);
  while (r < 0 && errno == EINTR);
  return {r, r < 0 ? errno : 0};
}

IoResult WriteSome(const LineEnd& end, const void* buf, std::size_t n) {
  NonBlocking non_blocking(end);
  ssize_t r;
  do r = end.Socket ? send(end.Fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(end.Fd, buf, n);
  while (r < 0 && errno == EINTR);
  return {r, r < 0 ? errno : 0};
}

}  // namespace

DescriptorLine::DescriptorLine(InputWait& inputs, int in_fd, int out_fd, bool own_fd, bool device)
    : inputs_(inputs), own_fd_(own_fd), device_(device) {
  in_ = Describe(in_fd, own_fd);
  out_ = out_fd == in_fd ? in_ : Describe(out_fd, own_fd);
  int bits = 0;
  modem_ = in_.Tty && ioctl(in_.Fd, TIOCMGET, &bits) == 0;
  struct stat in_st{}, out_st{};
  separate_out_ = out_fd != in_fd && fstat(in_fd, &in_st) == 0 && fstat(out_fd, &out_st) == 0 &&
                  (in_st.st_dev != out_st.st_dev || in_st.st_ino != out_st.st_ino);
  KeepStateCount(true);
  // A tty gathers nothing: its own driver is the UART, and a slow modem
  // would take a gathered lot too slowly for the wait that counts the
  // bytes it takes.
  GatherBursts(!out_.Tty);
  watch_.Fd = in_.Fd;
  inputs_.WatchInput(&watch_);
  room_.Fd = out_.Fd;
  inputs_.WatchOutput(&room_);
}

DescriptorLine::~DescriptorLine() { DescriptorLine::Release(); }

bool DescriptorLine::HungUp() const { return hung_up_ || TerminationRequested(); }

std::size_t DescriptorLine::Send(const std::uint8_t* data, std::size_t n, bool more) {
  if (released_ || hung_up_ || n == 0) return 0;
  const bool gathers = GathersBursts();
  // The way of most of a burst: gathered as it is, with room to spare.
  if (more && gathers && pending_.size() + n < kGatherBytes && SendsAsGiven()) {
    pending_.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
  // The end of a burst, nothing gathered before it: the driver keeps what
  // the descriptor does not take.
  if ((!more || !gathers) && pending_.empty() && SendsAsGiven()) return RawWrite(data, n);
  const std::size_t gather = gathers ? kGatherBytes : 0;
  if (pending_.size() + n > gather) {
    FlushPending();
    if (!pending_.empty() && pending_.size() + n > gather) return 0;
  }
  Encode(data, n);
  if (!more || pending_.size() >= gather) FlushPending();
  return n;
}

void DescriptorLine::Encode(const std::uint8_t* data, std::size_t n) {
  if (utf8_out_) {
    AppendUtf8(data, n, pending_);
  } else {
    pending_.append(reinterpret_cast<const char*>(data), n);
  }
}

std::size_t DescriptorLine::Read(std::uint8_t* data, std::size_t max) {
  if (!utf8_in_) return ends_.Filter(data, RawRead(data, max));
  std::uint8_t raw[512];
  bool came = false;
  while (typed_.size() < max) {
    std::size_t n = RawRead(raw, std::min(sizeof raw, max));
    if (n == 0) break;
    came = true;
    n = ends_.Filter(raw, n);
    for (std::size_t i = 0; i < n; ++i) decoder_.Take(raw[i], typed_);
  }
  GiveUpHeldCharacter(came, typed_);
  return TakeTyped(data, max);
}

void DescriptorLine::GiveUpHeldCharacter(bool came, std::string& out) {
  if (!decoder_.Holding()) {
    watch_.DueAtMs = 0;
    return;
  }
  const std::uint64_t now = NowMs();
  if (came || watch_.DueAtMs == 0) {
    watch_.DueAtMs = now + kHeldCharacterMs;  // the idle wait wakes for it
  } else if (now >= watch_.DueAtMs) {
    decoder_.Flush(out);
    watch_.DueAtMs = 0;
  }
}

std::uint64_t DescriptorLine::CheckMs() {
  constexpr unsigned kCallsPerClockRead = 32;
  if (clock_calls_left_ == 0 || clock_polls_ != watch_.Polls) {
    clock_ms_ = NowMs();
    clock_calls_left_ = kCallsPerClockRead;
    clock_polls_ = watch_.Polls;
  }
  --clock_calls_left_;
  return clock_ms_;
}

ModemSignals DescriptorLine::Signals() {
  if (released_) return {};
  // The idle wait's poll saw the other side go: the carrier is gone now,
  // not at the line's next look.
  if (watch_.HungUp) HangUp();
  std::uint64_t now = CheckMs();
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

void DescriptorLine::SetDtrRts(bool dtr, bool rts) {
  if (released_ || !modem_) return;
  int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (raise) ioctl(out_.Fd, TIOCMBIS, &raise);
  if (lower) ioctl(out_.Fd, TIOCMBIC, &lower);
}

void DescriptorLine::Drain() {
  // One drain waited out its patience and nothing has left since: the
  // release's drain does not wait again.
  if (released_ || drain_gave_up_) return;
  std::uint64_t progress_at = NowMs();
  while (!pending_.empty() && !HungUp() && !TerminationRequested()) {
    std::size_t before = pending_.size();
    if (FlushPending()) break;
    std::uint64_t now = NowMs();
    if (pending_.size() < before) {
      progress_at = now;
    } else if (now - progress_at > kDrainPatienceMs) {
      drain_gave_up_ = true;
      return;
    }
    pollfd writable{out_.Fd, POLLOUT, 0};
    poll(&writable, 1, static_cast<int>(progress_at + kDrainPatienceMs + 1 - now));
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
        drain_gave_up_ = true;
        break;
      }
      poll(nullptr, 0, 10);
    }
  }
}

void DescriptorLine::Purge(bool input, bool output) {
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
    watch_.DueAtMs = 0;
    decoder_.Reset();
    ends_.Reset();
    typed_.clear();
  }
  if (output) {
    pending_.clear();
    room_.Blocked = false;
    if (out_.Tty) tcflush(out_.Fd, TCOFLUSH);
  }
}

void DescriptorLine::Release() {
  if (released_) return;
  Drain();
  inputs_.UnwatchInput(&watch_);
  inputs_.UnwatchOutput(&room_);
  for (const auto& saved : saved_) {
    while (tcsetattr(saved.Fd, TCSANOW, &saved.Attrs) != 0 && errno == EINTR) {
    }
  }
  if (own_fd_) close(in_.Fd);
  released_ = true;
}

bool DescriptorLine::MakeRaw(int fd, TtyUse use, std::string* error) {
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

std::size_t DescriptorLine::RawRead(std::uint8_t* data, std::size_t max, bool at_once) {
  if (released_ || hung_up_ || max == 0) return 0;
  if (!watch_.Ready && !at_once) {
    LookIfDue(CheckMs());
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

std::size_t DescriptorLine::RawWrite(const std::uint8_t* data, std::size_t n) {
  // A burst handed to the system: what the line answers next is looked at
  // afresh (a write is where a socket's hang-up shows).
  StateMayHaveChanged();
  std::size_t done = 0;
  while (done < n) {
    auto [w, error] = WriteSome(out_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      drain_gave_up_ = false;
      continue;
    }
    if (w < 0 && error != EAGAIN && error != EWOULDBLOCK) HangUp();  // EPIPE, ECONNRESET, EIO
    break;
  }
  // A door waiting for room sleeps until the descriptor has some.
  room_.Blocked = done < n && !hung_up_;
  return done;
}

bool DescriptorLine::FlushPending() {
  if (pending_.empty()) return true;
  pending_.erase(0, RawWrite(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size()));
  return pending_.empty();
}

std::size_t DescriptorLine::TakeTyped(std::uint8_t* data, std::size_t max) {
  std::size_t n = std::min(max, typed_.size());
  std::copy_n(typed_.begin(), n, data);
  typed_.erase(0, n);
  return n;
}

void DescriptorLine::HangUp() {
  if (hung_up_) return;
  hung_up_ = true;
  // A hung-up descriptor is always "ready"; the idle wait must not spin on it.
  inputs_.UnwatchInput(&watch_);
  inputs_.UnwatchOutput(&room_);
  watch_.Ready = false;
  room_.Blocked = false;
  // Found at a read or a write, not in a wait: the key wait looks again at
  // once and finds the carrier gone, rather than at its next tick; so
  // does the next send.
  inputs_.NoteInput();
  StateMayHaveChanged();
}

bool DescriptorLine::InputHungUp() {
  pollfd p{in_.Fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void DescriptorLine::LookIfDue(std::uint64_t now) {
  if (now - checked_at_ms_ < kCheckEveryMs) return;
  bool idle_looked = watch_.Polls != seen_polls_;
  seen_polls_ = watch_.Polls;
  if (idle_looked && !separate_out_) {
    checked_at_ms_ = now;
    return;
  }
  CheckNow(now);
}

void DescriptorLine::CheckNow(std::uint64_t now) {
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

}  // namespace platform
