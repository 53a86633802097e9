// The serial interface end to end over a real loopback TCP connection: the
// Linux line under both drivers, plain and telnet.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/door_start.h"
#include "kit/core/multitasker.h"
#include "kit/core/serial.h"
#include "platform/fossil.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/linux_port_map.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr int kPatienceMs = 3000;
const std::string kTelnetOffer = "\xFF\xFB\x01\xFF\xFB\x03";  // WILL ECHO, WILL SGA

std::uint64_t Millis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// The idle call of the Linux machine: a short poll of the watched inputs.
class PollingMachine : public platform::Machine {
 public:
  platform::MultitaskerProfile Multitasker() override { return {}; }
  platform::VideoBiosProfile VideoBios() override { return {}; }
  void Idle(platform::IdleCall, platform::IdleFor) override { platform::WaitForInput(5); }
};

std::string ReadClient(int fd, std::size_t n) {
  std::string got;
  for (auto start = Millis(); got.size() < n && Millis() - start < kPatienceMs;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t k = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<std::size_t>(k));
  }
  return got;
}

class SerialTcpTest : public ::testing::TestWithParam<std::tuple<SerialDrivers, bool>> {
 protected:
  void SetUp() override {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length));
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    door_ = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(door_, 0);
    std::string value = "fd:" + std::to_string(door_) + (Telnet() ? ":telnet" : "");
    ports_ = std::make_unique<platform::LinuxPortMap>(std::array<std::string, 4>{"", value});
    fossil_ = std::make_unique<platform::FossilStandIn>(*ports_);

    env_.serial = ports_.get();
    env_.fossil = fossil_.get();
    env_.machine = &machine_;
    Door = DoorInfo{};
    Door.Config.StatusLineOn = false;
    Door.Run.SerialDriver = std::get<0>(GetParam());
  }
  void TearDown() override {
    if (client_ >= 0) close(client_);
    if (door_ >= 0) close(door_);
  }
  bool Telnet() const { return std::get<1>(GetParam()); }
  void SendClient(std::string_view bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(client_, bytes.data(), bytes.size()));
  }
  // What the door receives, waiting as the key wait does.
  std::string Receive(std::size_t n) {
    std::string got;
    for (auto start = Millis(); got.size() < n && Millis() - start < kPatienceMs;) {
      if (SerialCharWaiting()) {
        got.push_back(static_cast<char>(SerialReceive()));
      } else {
        GiveTimeSlice();
      }
    }
    return got;
  }

  int client_ = -1, door_ = -1;
  std::unique_ptr<platform::LinuxPortMap> ports_;
  std::unique_ptr<platform::FossilStandIn> fossil_;
  PollingMachine machine_;
  platform::MemoryEnv env_;
  platform::ScopedEnv use_env_{env_};
};

TEST_P(SerialTcpTest, BytesBothWaysAndTheHangUp) {
  SerialOpen(2);
  ASSERT_TRUE(Door.Run.PortReady);
  SerialSetRate(38400);
  if (Telnet()) {
    EXPECT_EQ(kTelnetOffer, ReadClient(client_, kTelnetOffer.size()));
  }

  DoorWrite("Hello \xFF caller\r\n");
  SerialFlush();
  std::string wire = Telnet() ? "Hello \xFF\xFF caller\r\n" : "Hello \xFF caller\r\n";
  EXPECT_EQ(wire, ReadClient(client_, wire.size()));

  SendClient(Telnet() ? "k\xFF\xFF\r\n" : "k\xFF\r");
  EXPECT_EQ("k\xFF\r", Receive(3));
  EXPECT_TRUE(CarrierPresent());

  close(client_);
  client_ = -1;
  auto start = Millis();
  while (CarrierPresent() && Millis() - start < kPatienceMs) {
    SerialCharWaiting();
    GiveTimeSlice();
  }
  EXPECT_FALSE(CarrierPresent());
  EXPECT_EQ(0, platform::RunProgram([] { GetKey(); }, {}));  // the key wait ends the door

  SerialDrain();
  SerialClose(2);
  EXPECT_NE(-1, fcntl(door_, F_GETFD));  // let go, not closed: the BBS's to close
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialTcpTest,
    ::testing::Combine(::testing::Values(kUartDriver, kFossilDriver), ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == kFossilDriver ? "Fossil" : "Uart") +
             (std::get<1>(info.param) ? "Telnet" : "Plain");
    });

}  // namespace
}  // namespace kit
