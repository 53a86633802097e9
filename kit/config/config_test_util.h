// Helpers of the configuration tests: their fixture, fixture files, line
// edits and a run of the loader that reports how the program ended.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/config/control_file.h"
#include "kit/config/door_settings.h"
#include "kit/config/drop_file_loader.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit::testing {

// What the configuration fills in these tests: the settings part of the
// door record, which is all that the configuration sees of it.
inline DoorSettings Settings;

// The fixture of the configuration tests: fresh settings on the in-memory
// machine for each test.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings = DoorSettings{}; }

  platform::MemoryEnv env_;
  platform::ScopedEnv use_env_{env_};
};

// The bytes of a file of the real disk; nullopt when it cannot be read.
inline std::optional<std::string> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixture of testdata/ (CR LF line ends, as a DOS BBS writes them).
inline std::string TestData(const std::string& name) {
  auto bytes = ReadHostFile(std::string(VORBOS_SOURCE_DIR) + "/kit/config/testdata/" + name);
  if (!bytes) throw std::runtime_error("missing test fixture " + name);
  return *bytes;
}

// `text` (CR LF lines) with some lines replaced; line numbers from 1, lines
// past the end added as needed.
inline std::string WithLines(const std::string& text, std::vector<std::pair<int, std::string>> edits) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  for (auto& [n, line] : edits) {
    if (lines.size() < static_cast<std::size_t>(n)) lines.resize(static_cast<std::size_t>(n));
    lines[static_cast<std::size_t>(n - 1)] = line;
  }
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// The first `count` lines of `text` (CR LF lines).
inline std::string FirstLines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int n = 0; n < count && end != std::string::npos; ++n) {
    end = text.find("\r\n", end);
    if (end != std::string::npos) end += 2;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

// The same lines with LF ends, as a Linux BBS writes them.
inline std::string LfOnly(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

constexpr int kReturned = -1;

// Runs LoadDropFile for the record as it stands; the exit code, or kReturned.
inline int RunLoader(std::vector<std::string> args = {}) {
  return platform::RunProgram(
      [] {
        LoadDropFile(Settings);
        platform::EndProgram(kReturned);
      },
      std::move(args));
}

// Reading the control file and the command line.
class ControlFileTest : public ConfigTest {
 protected:
  // Reads `contents` as VORBOS.CTL with the given arguments; the exit code,
  // or -1 when ReadDoorConfig returned.
  int Read(std::string contents, std::vector<std::string> args = {}) {
    env_.disk.Put("VORBOS.CTL", std::move(contents));
    return ReadOnly(std::move(args));
  }
  int ReadOnly(std::vector<std::string> args) {
    return platform::RunProgram(
        [] {
          ReadDoorConfig("VORBOS.CTL", Settings);
          platform::EndProgram(-1);
        },
        std::move(args));
  }
  std::string Row(int row) { return env_.Grid().RowText(row).substr(0, 60); }
};

// Who a drop file says is calling, as the tests expect it.
struct Caller {
  const char* First;
  const char* Last;
  int Security, Minutes, Port;
  std::int32_t Rate;
  bool Local;
  int Graphics;
};

inline void ExpectCaller(const Caller& want) {
  EXPECT_EQ(want.First, Settings.Caller.FirstName);
  EXPECT_EQ(want.Last, Settings.Caller.LastName);
  EXPECT_EQ(want.Security, Settings.Caller.SecurityLevel);
  EXPECT_EQ(want.Minutes, Settings.Caller.MinutesAllowed);
  EXPECT_EQ(want.Port, Settings.Caller.ComPort);
  EXPECT_EQ(want.Rate, Settings.Caller.BaudRate);
  EXPECT_EQ(want.Local, Settings.Caller.LocalMode);
  EXPECT_EQ(want.Graphics, Settings.Caller.GraphicsMode);
}

}  // namespace kit::testing
