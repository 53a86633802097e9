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
#include "platform/linux/socket_test_util.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

using platform::testing::MonotonicMs;
constexpr int kPatienceMs = platform::testing::kSocketPatienceMs;
// Built from a plain literal, so it ends at the first zero byte: an option numbered 0 added here
// would cut the string short.
const std::string kTelnetOffer = "\xFF\xFB\x01\xFF\xFB\x03";  // WILL ECHO, WILL SGA

// The idle call of the Linux machine: a short poll of the watched inputs.
class PollingMachine : public platform::Machine {
 public:
  explicit PollingMachine(platform::InputWait& inputs) : inputs_(inputs) {}
  platform::MultitaskerProfile Multitasker() override { return {}; }
  platform::VideoBiosProfile VideoBios() override { return {}; }
  void Idle(platform::IdleCall, platform::IdleFor) override { inputs_.WaitForInput(5); }

 private:
  platform::InputWait& inputs_;
};

class SerialTcpTest : public ::testing::TestWithParam<std::tuple<SerialDrivers, bool>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::LoopbackTcpPair(&door_, &client_));
    std::string value = "fd:" + std::to_string(door_) + (Telnet() ? ":telnet" : "");
    // The second slot is COM2, hence the port 2 opened in the test.
    ports_ = std::make_unique<platform::LinuxPortMap>(inputs_, std::array<std::string, 4>{"", value});
    fossil_ = std::make_unique<platform::FossilStandIn>(*ports_);

    env_.serial = ports_.get();
    env_.fossil = fossil_.get();
    env_.machine = &machine_;
    Door = DoorInfo{};
    Door.Config.StatusLineOn = false;
    Door.Run.SerialDriver = std::get<0>(GetParam());
  }
  void TearDown() override {
    // A test that has closed its end sets it to -1, as a second close could hit a descriptor since
    // given to something else.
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
    for (auto start = MonotonicMs(); got.size() < n && MonotonicMs() - start < kPatienceMs;) {
      if (SerialCharWaiting()) {
        got.push_back(static_cast<char>(SerialReceive()));
      } else {
        GiveTimeSlice();
      }
    }
    return got;
  }

  int client_ = -1, door_ = -1;
  // Declared ahead of the machine that keeps a reference to it, and so destroyed after it. In the
  // same way env_ goes before the objects it points to.
  platform::InputWait inputs_;
  std::unique_ptr<platform::LinuxPortMap> ports_;
  std::unique_ptr<platform::FossilStandIn> fossil_;
  PollingMachine machine_{inputs_};
  platform::MemoryEnv env_;
  platform::ScopedEnv use_env_{env_};
};

TEST_P(SerialTcpTest, BytesBothWaysAndTheHangUp) {
  SerialOpen(2);
  ASSERT_TRUE(Door.Run.PortReady);
  SerialSetRate(38400);
  if (Telnet()) {
    // Read off first, or these six bytes would stand in front of the greeting compared below.
    EXPECT_EQ(kTelnetOffer, platform::testing::ReadPeer(client_, kTelnetOffer.size()));
  }

  DoorWrite("Hello \xFF caller\r\n");
  SerialFlush();
  // Telnet doubles a data byte FF, because a single one starts a command.
  std::string wire = Telnet() ? "Hello \xFF\xFF caller\r\n" : "Hello \xFF caller\r\n";
  EXPECT_EQ(wire, platform::testing::ReadPeer(client_, wire.size()));

  // Over telnet five bytes go out and three arrive: FF FF becomes one FF, and CR LF a lone CR.
  SendClient(Telnet() ? "k\xFF\xFF\r\n" : "k\xFF\r");
  EXPECT_EQ("k\xFF\r", Receive(3));
  EXPECT_TRUE(CarrierPresent());

  close(client_);
  client_ = -1;
  auto start = MonotonicMs();
  // The hang-up takes a moment to reach the door's end, so the carrier is polled up to the time
  // limit.
  while (CarrierPresent() && MonotonicMs() - start < kPatienceMs) {
    SerialCharWaiting();
    GiveTimeSlice();
  }
  EXPECT_FALSE(CarrierPresent());
  EXPECT_EQ(0, platform::RunProgram([] { GetKey(); }, {}));  // the key wait ends the door

  // With the caller gone, the drain must still return.
  SerialDrain();
  SerialClose(2);
  // F_GETFD gives -1 for a closed descriptor.
  EXPECT_NE(-1, fcntl(door_, F_GETFD));  // let go, not closed: the BBS's to close
}

// Two drivers, each plain and telnet, make four runs with names such as UartTelnet.
INSTANTIATE_TEST_SUITE_P(
    Lines, SerialTcpTest,
    ::testing::Combine(::testing::Values(kUartDriver, kFossilDriver), ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == kFossilDriver ? "Fossil" : "Uart") +
             (std::get<1>(info.param) ? "Telnet" : "Plain");
    });

}  // namespace
}  // namespace kit
