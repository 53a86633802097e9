/*
 * Checks which descriptors count as usable for a caller and which setting text a port ends up
 * with. Real sockets and pipes, made anew for each test, supply the access modes to probe. The
 * setting tests only build strings and open no line, so the descriptor numbers in them need not
 * exist.
 */
#include "platform/linux/linux_port_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

class PortMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_));
    ASSERT_EQ(0, pipe(pipe_));
  }
  void TearDown() override {
    for (int fd : {sockets_[0], sockets_[1], pipe_[0], pipe_[1]}) close(fd);
  }

  int sockets_[2] = {-1, -1};
  int pipe_[2] = {-1, -1};
  InputWait inputs_;
};

TEST_F(PortMapTest, OnlyADescriptorOpenBothWaysIsUsable) {
  EXPECT_TRUE(HandleUsable(sockets_[0]));
  EXPECT_FALSE(HandleUsable(pipe_[0]));  // read end only
  EXPECT_FALSE(HandleUsable(pipe_[1]));  // write end only
  EXPECT_FALSE(HandleUsable(-1));
  // Duplicating and closing yields a number that was valid a moment ago and is closed now.
  int closed = dup(sockets_[1]);
  close(closed);
  EXPECT_FALSE(HandleUsable(closed));
}

TEST_F(PortMapTest, HandleZeroIsStdinAndStdout) {
  int saved_in = dup(0), saved_out = dup(1);
  // Until the saved descriptors are put back, stdout is a pipe nobody reads. The results are
  // therefore kept in variables and checked only after the restore, so that a failure message
  // reaches the real stdout.
  dup2(pipe_[0], 0);
  dup2(pipe_[1], 1);
  bool pipes = HandleUsable(0);  // stdin readable, stdout writable
  // Stdout stays writable here, so only the direction of stdin can turn the answer to false.
  dup2(pipe_[1], 0);
  bool stdin_write_only = HandleUsable(0);
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  EXPECT_TRUE(pipes);
  EXPECT_FALSE(stdin_write_only);
}

TEST_F(PortMapTest, TheSysopsSettingWinsOverAHandedLine) {
  LinuxPortMap ports(inputs_);
  EXPECT_EQ("", ports.LineSetting(1));  // the serial device
  ports.UseHandle(1, 5);
  ports.UseHandle(2, 0);
  EXPECT_EQ("fd:5", ports.LineSetting(1));
  EXPECT_EQ("stdio", ports.LineSetting(2));
  EXPECT_FALSE(ports.SysopNamed(1));

  // The array's other three entries are value-initialised to empty strings, so only port 1 counts
  // as named by the sysop.
  LinuxPortMap named(inputs_, {"fd:7:telnet"});
  named.UseHandle(1, 5);
  EXPECT_TRUE(named.SysopNamed(1));
  EXPECT_EQ("fd:7:telnet", named.LineSetting(1));
  LinuxPortMap empty(inputs_, {""});  // set but empty names nothing
  empty.UseHandle(1, 5);
  EXPECT_FALSE(empty.SysopNamed(1));
  EXPECT_EQ("fd:5", empty.LineSetting(1));

  // A negative handle is dropped before it is stored, so the port looks as if nothing had been
  // handed over.
  ports.UseHandle(3, -1);  // no line to take
  EXPECT_EQ("", ports.LineSetting(3));
  EXPECT_FALSE(ports.SysopNamed(0));
  EXPECT_FALSE(ports.SysopNamed(5));
}

TEST_F(PortMapTest, Door32Utf8MakesAHandedLineSpeakUtf8) {
  LinuxPortMap ports(inputs_, {}, LineUtf8::kBoth);
  ports.UseHandle(1, 5);
  ports.UseHandle(2, 0);
  EXPECT_EQ("fd:5:utf8", ports.LineSetting(1));
  EXPECT_EQ("stdio:utf8", ports.LineSetting(2));
  EXPECT_EQ("", ports.LineSetting(3));
  LinuxPortMap named(inputs_, {"fd:7:telnet"}, LineUtf8::kBoth);  // the sysop's line says for itself
  named.UseHandle(1, 5);
  EXPECT_EQ("fd:7:telnet", named.LineSetting(1));
  LinuxPortMap plain(inputs_, {}, LineUtf8::kNo);
  plain.UseHandle(2, 0);
  EXPECT_EQ("stdio", plain.LineSetting(2));
  LinuxPortMap typed(inputs_, {}, LineUtf8::kInput);  // DOOR32_UTF8=in
  typed.UseHandle(1, 5);
  EXPECT_EQ("fd:5:utf8in", typed.LineSetting(1));
}

}  // namespace
}  // namespace platform
