#include "platform/linux/telnet_line.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/utf8_codec.h"

namespace platform {
namespace {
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
  TelnetLine(InputWait& inputs, int fd) : DescriptorLine(inputs, fd, fd, false, false) {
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
    bool came = false;
    while (decoded_.size() < max) {
      std::size_t n = RawRead(raw, sizeof raw);
      if (n == 0) break;
      came = true;
      telnet_recv(telnet_, reinterpret_cast<const char*>(raw), n);
      FlushPending();  // our answers to the client's negotiations
    }
    if (utf8_in_) {
      std::string given_up;
      GiveUpHeldCharacter(came, given_up);
      decoded_.insert(decoded_.end(), given_up.begin(), given_up.end());
    }
    std::size_t n = std::min(max, decoded_.size());
    if (n == 0) return 0;
    std::copy_n(decoded_.begin(), n, data);
    decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // telnet_send hands its output, 0xFF doubled, to OnEvent, which adds it
  // to what waits for the socket.
  void Encode(const std::uint8_t* data, std::size_t n) override {
    if (utf8_out_) {
      std::string text;
      AppendUtf8(data, n, text);
      telnet_send(telnet_, text.data(), text.size());
      return;
    }
    telnet_send(telnet_, reinterpret_cast<const char*>(data), n);
  }
  bool SendsAsGiven() const override { return false; }

  // The client's negotiations in what is purged still get their answers.
  void Purge(bool input, bool output) override {
    if (input && !Released()) {
      std::uint8_t raw[512];
      std::size_t n;
      while ((n = RawRead(raw, sizeof raw, true)) > 0) telnet_recv(telnet_, reinterpret_cast<const char*>(raw), n);
      FlushPending();
      decoded_.clear();
      telnet_ends_.Reset();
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
      auto end = telnet_ends_.Take(static_cast<std::uint8_t>(data[i]));
      if (!end) continue;
      std::uint8_t byte = *end;
      if (!utf8_in_) {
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
  // Telnet's own line ends; LF alone is no Enter here.
  LineEnds telnet_ends_{false};
};

}  // namespace

std::unique_ptr<DescriptorLine> MakeTelnetLine(InputWait& inputs, int fd) {
  return std::make_unique<TelnetLine>(inputs, fd);
}

}  // namespace platform
