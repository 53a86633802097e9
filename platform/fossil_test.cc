/*
 * Drives the FOSSIL driver as a door would, one interrupt 14h call at a time, and checks both the
 * registers that come back and what reached the in-memory line behind it. Each test gets its own
 * environment, but calls within a test build on each other, so their order matters.
 */
#include "platform/fossil.h"

#include <gtest/gtest.h>

#include "platform/memory/memory_env.h"

namespace platform {
namespace {

class FossilTest : public ::testing::Test {
 protected:
  Registers Call(std::uint8_t function, std::uint16_t port = 0, std::uint8_t al = 0) {
    Registers regs;
    regs.SetAh(function);
    regs.SetAl(al);
    regs.Dx = port;
    env_.resident_fossil.Interrupt14(regs);
    return regs;
  }

  MemoryEnv env_;
  // Must stay below env_: members are built in order and destroyed in reverse, so env_ exists
  // before this one and outlives it.
  ScopedEnv use_env_{env_};
};

TEST_F(FossilTest, InitialiseAnswersTheSignatureAndRaisesDtr) {
  Registers regs = Call(kFossilInit, 2);
  EXPECT_EQ(kFossilSignature, regs.Ax);
  EXPECT_EQ(5, regs.Bx >> 8);  // revision
  EXPECT_TRUE(env_.Line(3).Dtr());
  EXPECT_TRUE(env_.resident_fossil.Initialised(2));
  EXPECT_EQ(0, Call(kFossilInit, 4).Ax);  // no fifth port: no answer
}

TEST_F(FossilTest, StatusReportsDataBufferAndCarrier) {
  Registers idle = Call(kFossilStatus);
  EXPECT_EQ(kFossilOutputRoom | kFossilOutputEmpty, idle.Ah());
  EXPECT_EQ(kFossilCarrier | kFossilAlwaysSet, idle.Al());
  env_.Line().Receive("z");
  Call(kFossilTransmit, 0, 'a');
  Registers busy = Call(kFossilStatus);
  EXPECT_EQ(kFossilDataReady | kFossilOutputRoom, busy.Ah());
  EXPECT_EQ('z', Call(kFossilReceive).Ax);
  env_.Line().SetCarrier(false);
  EXPECT_EQ(kFossilAlwaysSet, Call(kFossilStatus).Al());
}

TEST_F(FossilTest, RateCodesSelectTheirRates) {
  struct Case {
    std::uint8_t Code;
    std::int32_t Rate;
  };
  // Only bits 7-5 pick the rate; the low five are 00011 in every row. 0x43 >> 5 is 2, for 300,
  // while 0 and 1 select the two fastest.
  constexpr Case kCases[] = {{0x43, 300},  {0x63, 600},   {0x83, 1200},  {0xA3, 2400},
                             {0xC3, 4800}, {0xE3, 9600},  {0x03, 19200}, {0x23, 38400}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Code);
    Call(kFossilSetRate, 0, c.Code);
    EXPECT_EQ(c.Rate, env_.Line().Rate());
  }
}

TEST_F(FossilTest, OutputWaitsInTheBufferUntilTheDoorPollsOrFlushes) {
  for (char c : std::string_view("hi there")) Call(kFossilTransmit, 0, static_cast<std::uint8_t>(c));
  Call(kFossilStatus);
  EXPECT_EQ("", env_.Line().Sent());  // a status request between bytes sends nothing
  Call(kFossilStatus);
  EXPECT_EQ("hi there", env_.Line().TakeSent());
  Call(kFossilTransmit, 0, '!');
  Call(kFossilFlushOutput);
  EXPECT_EQ("!", env_.Line().TakeSent());
  EXPECT_EQ(1, env_.Line().Drains());
  // One write for the polled text and one for the flush: eight characters must not cost eight
  // writes.
  EXPECT_EQ(2, env_.Line().Writes());
}

TEST_F(FossilTest, AFullBufferGoesOutWhole) {
  for (std::size_t i = 0; i < FossilStandIn::kBufferSize + 1; ++i) Call(kFossilTransmit, 0, 'x');
  // Of the 2049 bytes offered, 2048 are on the line after a single write and the last still waits.
  EXPECT_EQ(FossilStandIn::kBufferSize, env_.Line().Sent().size());
  EXPECT_EQ(1, env_.Line().Writes());
}

TEST_F(FossilTest, PurgesEmptyTheBuffersAndDeinitialisingLetsTheLineGo) {
  env_.Line().Receive("old");
  Call(kFossilStatus);
  Call(kFossilPurgeInput);
  EXPECT_FALSE(Call(kFossilStatus).Ah() & kFossilDataReady);
  Call(kFossilTransmit, 0, 'x');
  Call(kFossilPurgeOutput);
  // An 'x' that survived the purge would go out with this flush.
  Call(kFossilFlushOutput);
  EXPECT_EQ("", env_.Line().Sent());
  Call(kFossilDeinit);
  EXPECT_EQ(0, env_.Line().Releases());  // never initialised: nothing to let go
  Call(kFossilInit);
  Call(kFossilDeinit);
  EXPECT_EQ(1, env_.Line().Releases());
  EXPECT_TRUE(env_.Line().Dtr());
}

TEST_F(FossilTest, OtherFunctionsLeaveTheRegistersAlone) {
  for (std::uint8_t function : {0x06, 0x07, 0x0B, 0x1B}) {
    SCOPED_TRACE(function);
    Registers regs = Call(function, 0, 0x5A);
    EXPECT_EQ(function << 8 | 0x5A, regs.Ax);
  }
}

}  // namespace
}  // namespace platform
