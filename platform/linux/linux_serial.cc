/*
 * Turns the text of a line setting into an open line. The text is sorted by its form: "fd:" leads
 * to an inherited descriptor, "stdio" to descriptors 0 and 1, and what is left is taken as a
 * device path, with UTF-8 options read on each route. The stdio and descriptor routes check syntax
 * and access mode before they build a line, put a terminal into raw mode, then set the character
 * code and the TCP option. A refusal returns null and leaves its reason in the error string.
 */
#include "platform/linux/linux_serial.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <utility>

#include "platform/linux/descriptor_line.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/telnet_line.h"
#include "platform/linux/tty_device.h"

namespace platform {
namespace {

// Small packets are the point of a door's bursts; Nagle would hold them back.
void SetNoDelay(int fd) {
  // Asking for the protocol first lets callers pass whatever descriptor they have: the query fails
  // on a pipe or tty, and a Unix socket does not report TCP, so both are left alone.
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The UTF-8 option a line's setting ends with, if any.
std::optional<LineUtf8> Utf8Option(std::string_view option) {
  if (option == "utf8") return LineUtf8::kBoth;
  if (option == "utf8in") return LineUtf8::kInput;
  return std::nullopt;
}

std::unique_ptr<LinuxLine> OpenStdio(InputWait& inputs, LineUtf8 utf8, std::string* error,
                                     const std::function<void()>& before_stdio) {
  // Both ends are checked before before_stdio runs, so a refusal here leaves the sysop's terminal
  // as it was.
  int in_flags = fcntl(0, F_GETFL), out_flags = fcntl(1, F_GETFL);
  if (in_flags < 0 || (in_flags & O_ACCMODE) == O_WRONLY) {
    *error = "stdio: standard input is not open for reading";
    return nullptr;
  }
  if (out_flags < 0 || (out_flags & O_ACCMODE) == O_RDONLY) {
    *error = "stdio: standard output is not open for writing";
    return nullptr;
  }
  if (before_stdio) before_stdio();
  auto line = std::make_unique<DescriptorLine>(inputs, 0, 1, false, false);
  struct stat in_st{}, out_st{};
  // When stdin and stdout are one terminal, st_rdev is equal for both and a single MakeRaw covers
  // them; two different terminals each need their own call.
  bool same_tty = isatty(0) && isatty(1) && fstat(0, &in_st) == 0 && fstat(1, &out_st) == 0 &&
                  in_st.st_rdev == out_st.st_rdev;
  if (isatty(0) && !line->MakeRaw(0, TtyUse::kStdio, error)) return nullptr;
  if (isatty(1) && !same_tty && !line->MakeRaw(1, TtyUse::kStdio, error)) return nullptr;
  line->SetUtf8(utf8);
  SetNoDelay(1);
  return line;
}

// The value must start with "fd:", since the first three characters are cut off unchecked.
std::unique_ptr<LinuxLine> OpenDescriptor(InputWait& inputs, std::string_view value, std::string* error) {
  std::string_view number = value.substr(3);
  bool telnet = false;
  std::optional<LineUtf8> utf8;
  if (auto colon = number.find(':'); colon != std::string_view::npos) {
    std::string_view options = number.substr(colon + 1);
    number = number.substr(0, colon);
    // Takes one option per round, up to the next colon. For "fd:3:telnet:utf8" the rounds see
    // "telnet" and then "utf8". A trailing colon leaves an empty option for one more round, which
    // is refused like an unknown word.
    for (bool more = true; more;) {
      auto next = options.find(':');
      more = next != std::string_view::npos;
      std::string_view option = options.substr(0, next);
      options = more ? options.substr(next + 1) : std::string_view();
      const bool is_telnet = option == "telnet";
      const auto code = Utf8Option(option);
      if ((!is_telnet && !code) || (is_telnet && telnet) || (code && utf8)) {
        *error = std::string(value) +
                 ": only \"telnet\" and one of \"utf8\" and \"utf8in\", once each, may follow the descriptor number";
        return nullptr;
      }
      telnet = telnet || is_telnet;
      if (code) utf8 = code;
    }
  }
  int fd = -1;
  // The number has to use up all the text before the first colon: "x1" fails to parse, "3x" stops
  // early, "-1" parses but is negative, and a number too big for an int comes back as an error in
  // ec.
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
    line = MakeTelnetLine(inputs, fd);
  } else {
    line = std::make_unique<DescriptorLine>(inputs, fd, fd, false, false);
  }
  // MakeRaw leaves its own reason in the error string; the setting is put in front so that the
  // sysop sees which value it concerns.
  if (isatty(fd) && !line->MakeRaw(fd, TtyUse::kInherited, error)) {
    *error = std::string(value) + ": " + *error;
    return nullptr;
  }
  line->SetUtf8(utf8.value_or(LineUtf8::kNo));
  SetNoDelay(fd);
  return line;
}

}  // namespace

std::unique_ptr<LinuxLine> OpenLinuxLine(InputWait& inputs, int port, std::string_view value,
                                         std::string* error, const std::function<void()>& before_stdio) {
  // A caller gone from a pipe or socket is a carrier loss, never a signal.
  signal(SIGPIPE, SIG_IGN);
  // No default device: the first serial port is often the kernel's console.
  if (value.empty()) {
    *error = "DOOR_COM" + std::to_string(port) + " is not set";
    return nullptr;
  }
  if (value.starts_with("fd:")) return OpenDescriptor(inputs, value, error);
  // NamesStdio also accepts "stdio:" with an unknown option behind it, so the option is checked
  // here. For "stdio:utf8in" the five letters go first, then the colon, and "utf8in" is looked up.
  if (NamesStdio(value)) {
    std::string_view options = value.substr(5);
    auto utf8 = options.empty() ? std::optional(LineUtf8::kNo)
                                : options.starts_with(':') ? Utf8Option(options.substr(1)) : std::nullopt;
    if (!utf8) {
      *error = std::string(value) + ": only \"utf8\" or \"utf8in\" may follow stdio";
      return nullptr;
    }
    return OpenStdio(inputs, *utf8, error, before_stdio);
  }
  std::string_view path = value;
  LineUtf8 utf8 = LineUtf8::kNo;
  // Device paths are matched from the end, so a colon elsewhere in the path stays part of it.
  // "/dev/ttyS0:utf8in" does not end in ":utf8", so the first round passes it by and the second
  // cuts it to "/dev/ttyS0".
  for (auto [suffix, code] : {std::pair{std::string_view(":utf8"), LineUtf8::kBoth},
                              std::pair{std::string_view(":utf8in"), LineUtf8::kInput}}) {
    if (path.ends_with(suffix)) {
      path.remove_suffix(suffix.size());
      utf8 = code;
    }
  }
  return OpenTtyDevice(inputs, std::string(path), utf8, error);
}

}  // namespace platform
