#include "platform/usage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// What AnswerInfoSwitch printed, or nothing when it let the program run.
std::optional<std::string> Answer(ProgramName program, std::vector<std::string> args) {
  args.insert(args.begin(), "vorbos");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::optional<int> code =
      AnswerInfoSwitch(program, static_cast<int>(args.size()), argv.data(), out);
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  if (!code) {
    EXPECT_EQ("", text);
    return std::nullopt;
  }
  EXPECT_EQ(0, *code);
  return text;
}

// The door's help up to its first blank line: the lines a refusal shows.
std::string Synopsis() {
  const std::string help = Answer(ProgramName::kVorbos, {"--help"}).value_or("");
  return help.substr(0, help.find("\n\n") + 1);
}

struct ArgsCase {
  std::vector<std::string> Args;
  const char* Starts;  // the answer's first characters; null: the program runs
};

TEST(AnswerInfoSwitchTest, AnswersOnlyTheLinuxSwitchesWhereverTheyStand) {
  const std::string version_line = std::string("vorbos ") + VORBOS_VERSION + "\n";
  const ArgsCase cases[] = {
      {{"--help"}, "Usage: vorbos "},
      {{"-h"}, "Usage: vorbos "},
      {{"--version"}, version_line.c_str()},
      {{"/L", "/N2", "--help"}, "Usage: vorbos "},   // after the DOS-style switches
      {{"3", "--version", "--help"}, "vorbos "},     // the first one counts
      {{}, nullptr},
      {{"/L", "/N2", "/P/tmp"}, nullptr},             // the door's own switches run it
      {{"/H"}, nullptr}, {{"/?"}, nullptr}, {{"-help"}, nullptr},
      {{"--HELP"}, nullptr}, {{"--helpme"}, nullptr}, {{"-hv"}, nullptr},
      {{"3"}, nullptr},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& arg : c.Args) trace += arg + " ";
    SCOPED_TRACE(trace);
    std::optional<std::string> text = Answer(ProgramName::kVorbos, c.Args);
    if (!c.Starts) {
      EXPECT_FALSE(text);
      continue;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(0u, text->rfind(c.Starts, 0)) << *text;
  }
}

TEST(AnswerInfoSwitchTest, TheUsageNamesTheSwitchesTheEnvironmentAndTheManPage) {
  std::string door = Answer(ProgramName::kVorbos, {"--help"}).value_or("");
  for (const char* part : {"/Bn", "/Cn", "/E", "/L", "/Mxx", "/Nn", "/Pdir", "/R", "/V", "/W",
                           "DOOR_COMn", "DOOR_LOCAL", "DOOR32_UTF8", "DOOR_LOG", "fd:N:telnet", "vorbos(1)",
                           "vorbos.ctl(5)", "F10"}) {
    EXPECT_NE(std::string::npos, door.find(part)) << part;
  }
  std::string trim = Answer(ProgramName::kVorbtrim, {"-h"}).value_or("");
  EXPECT_EQ(0u, trim.rfind("Usage: vorbtrim max\n", 0)) << trim;
  EXPECT_NE(std::string::npos, trim.find("vorbtrim(1)"));
  EXPECT_EQ(std::string("vorbtrim ") + VORBOS_VERSION + "\n",
            Answer(ProgramName::kVorbtrim, {"--version"}).value_or(""));
  // vorbtrim's count stays its own argument.
  EXPECT_FALSE(Answer(ProgramName::kVorbtrim, {"20"}));
}

TEST(RefuseArgumentTest, NamesTheArgumentThenTheUsage) {
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(2, RefuseArgument(ProgramName::kVorbos, "--bogus", err));
  std::string text;
  std::rewind(err);
  for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
  std::fclose(err);
  EXPECT_EQ("vorbos: unknown option --bogus\n" + Synopsis() + "Try 'vorbos --help' for more information.\n", text);
}

// The built programs, started in an empty directory as a sysop starts them.
struct ProgramRun {
  int Code = -1;
  std::string Out, Err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;  // a program that hangs fails the checks
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProgramInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorbos-usage-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // stdout and stderr as pipes, stdin closed to /dev/null.
  ProgramRun WithPipes(const std::string& program, const char* arg) {
    int out[2], err[2];
    EXPECT_EQ(0, pipe(out));
    EXPECT_EQ(0, pipe(err));
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    run.Out = ReadAll(out[0]);
    run.Err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    run.Code = Wait(pid);
    return run;
  }

  // A terminal on all three: whatever the program sends to it comes back.
  ProgramRun InPty(const std::string& program, const char* arg) {
    int pty = -1;
    pid_t pid = forkpty(&pty, nullptr, nullptr, nullptr);
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
      _exit(127);
    }
    ProgramRun run;
    run.Out = ReadAll(pty);
    close(pty);
    run.Code = Wait(pid);
    return run;
  }

  std::filesystem::path dir_;
};

struct ProgramCase {
  const char* Path;
  ProgramName Program;
  const char* Arg;
};

const ProgramCase kPrograms[] = {
    {"/door/vorbos", ProgramName::kVorbos, "--help"},
    {"/door/vorbos", ProgramName::kVorbos, "-h"},
    {"/door/vorbos", ProgramName::kVorbos, "--version"},
    {"/trim/vorbtrim", ProgramName::kVorbtrim, "--help"},
    {"/trim/vorbtrim", ProgramName::kVorbtrim, "--version"},
};

TEST_F(ProgramInfoTest, PrintsOnStdoutExitsZeroAndTouchesNoTerminalAndNoFile) {
  for (const auto& c : kPrograms) {
    const std::string program = std::string(VORBOS_BINARY_DIR) + c.Path;
    SCOPED_TRACE(program + " " + c.Arg);
    const std::string want = Answer(c.Program, {c.Arg}).value_or("?");

    ProgramRun piped = WithPipes(program, c.Arg);
    EXPECT_EQ(0, piped.Code);
    EXPECT_EQ(want, piped.Out);
    EXPECT_EQ("", piped.Err);

    // On a terminal: the same lines (the pty turns LF into CR LF) and not
    // one control sequence, so no screen was set up or cleared.
    ProgramRun shown = InPty(program, c.Arg);
    EXPECT_EQ(0, shown.Code);
    std::string lines;
    for (char ch : want) lines += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(lines, shown.Out);

    // No control file read into being, no message file, no scratch file.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

// A mistyped option does not start the door: the usage on stderr, exit
// code 2, and nothing touched, no log in the directory either.
TEST_F(ProgramInfoTest, AnUnknownOptionIsRefusedBeforeAnythingIsTouched) {
  const std::string program = std::string(VORBOS_BINARY_DIR) + "/door/vorbos";
  for (const char* arg : {"--bogus", "-V", "/X", "--follow"}) {
    SCOPED_TRACE(arg);
    ProgramRun piped = WithPipes(program, arg);
    EXPECT_EQ(2, piped.Code);
    EXPECT_EQ("", piped.Out);
    EXPECT_EQ(std::string("vorbos: unknown option ") + arg + "\n" + Synopsis() +
                  "Try 'vorbos --help' for more information.\n",
              piped.Err);
    ProgramRun shown = InPty(program, arg);
    EXPECT_EQ(2, shown.Code);
    EXPECT_EQ(std::string::npos, shown.Out.find('\x1b')) << shown.Out;  // no screen set up
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

}  // namespace
}  // namespace platform
