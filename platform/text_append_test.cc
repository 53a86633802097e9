#include "platform/text_append.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/memory/memory_env.h"
#include "platform/text_file.h"

namespace platform {
namespace {

constexpr char kName[] = "vorbos.dat";
constexpr char kNew[] = "Night Owl,SMITH,JOHN\r\nsecond\r\n";

// The lines a reader of the file finds, as the door reads them.
std::vector<std::string> LinesOf(const std::string& bytes) {
  TextReader reader;
  reader.Attach(std::make_unique<BytesFile>(bytes));
  std::vector<std::string> lines;
  std::string line;
  while (!reader.AtEnd()) {
    EXPECT_EQ(kIoOk, reader.ReadLine(&line));
    lines.push_back(line);
  }
  return lines;
}

class TextAppendTest : public ::testing::Test {
 protected:
  int Append(std::string_view lines) {
    std::unique_ptr<File> file;
    if (int status = TheFiles().Open(kName, OpenMode::kAppend, FileLock::kExclusive, &file)) return status;
    return AppendLines(*file, lines);
  }

  MemoryEnv env_;
  ScopedEnv use_{env_};
};

// Files as other programs leave them: whatever the end, the appended lines
// are read as lines of their own after every line that was read before,
// and those read as they did. `Want` is the file afterwards.
TEST_F(TextAppendTest, AppendedLinesAreReadAfterEveryEarlierLineWhateverTheEnd) {
  const std::string long_line(300, 'x');
  struct Case {
    const char* Name;
    std::string Before, Want;
  };
  const Case cases[] = {
      {"empty", "", kNew},
      {"ended", "Other,DOE,JANE\r\n", std::string("Other,DOE,JANE\r\n") + kNew},
      {"no line end", "Other,DOE,JANE", std::string("Other,DOE,JANE\r\n") + kNew},
      {"a CR and no LF", "Other,DOE,JANE\r", std::string("Other,DOE,JANE\r") + kNew},
      {"LF only (made on Linux)", "a\nOther,DOE,JANE\n", std::string("a\nOther,DOE,JANE\n") + kNew},
      {"LF only, no end", "a\nOther,DOE,JANE", std::string("a\nOther,DOE,JANE\r\n") + kNew},
      {"a lone LF in a DOS file", "a\r\nb\n", std::string("a\r\nb\n\r\n") + kNew},
      {"last line past 255, no end", "a\r\n" + long_line, "a\r\n" + long_line + "\r\n" + kNew},
      {"nothing but a Ctrl-Z", "\x1A", kNew},
      {"a final Ctrl-Z", "a\r\nb\r\n\x1A", std::string("a\r\nb\r\n") + kNew},
      {"Ctrl-Z padding after a line without end", "a\r\nb\x1A\x1A\x1A", std::string("a\r\nb\r\n") + kNew},
      {"a Ctrl-Z with lines after it", "a\r\n\x1A" "later\r\n",
       std::string("a\r\n") + kNew + "\x1A" "later\r\n"},
      {"a Ctrl-Z after a line without end, lines after it", "a\x1Alater",
       std::string("a\r\n") + kNew + "\x1Alater"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Put(kName, c.Before);
    std::vector<std::string> want = LinesOf(c.Before);
    want.push_back("Night Owl,SMITH,JOHN");
    want.push_back("second");
    ASSERT_EQ(kIoOk, Append(kNew));
    EXPECT_EQ(c.Want, env_.disk.Get(kName));
    EXPECT_EQ(want, LinesOf(env_.disk.Get(kName)));
  }
}

// Appended again and again before a Ctrl-Z that has text after it: each
// lands after the one before, and the text after the Ctrl-Z stays.
TEST_F(TextAppendTest, AppendsBeforeAKeptCtrlZFollowOneAnother) {
  env_.disk.Put(kName, "a\r\n\x1A" "hidden\r\n");
  ASSERT_EQ(kIoOk, Append("b\r\n"));
  ASSERT_EQ(kIoOk, Append("c\r\n"));
  EXPECT_EQ("a\r\nb\r\nc\r\n\x1A" "hidden\r\n", env_.disk.Get(kName));
}

// A Ctrl-Z further back than the append looks is not searched for: the
// lines go at the end (a reader stops at that Ctrl-Z, as before).
TEST_F(TextAppendTest, LooksForACtrlZOnlyAmongTheLastBytes) {
  const std::string filler(kTailLook, 'f');
  env_.disk.Put(kName, "a\r\n\x1A" + filler + "\r\n");
  ASSERT_EQ(kIoOk, Append("b\r\n"));
  EXPECT_EQ("a\r\n\x1A" + filler + "\r\nb\r\n", env_.disk.Get(kName));
}

// A write that fails, or a disk that fills, leaves the file as it was: the
// moved text after a kept Ctrl-Z included.
TEST_F(TextAppendTest, AFailedAppendLeavesTheFileAsItWas) {
  const std::string before = "a\r\n\x1A" "hidden\r\n";
  for (std::size_t room : {before.size() + 2, before.size() + 12}) {
    SCOPED_TRACE(room);
    env_.disk.Put(kName, before);
    env_.disk.SetCapacity(room);
    EXPECT_EQ(kDiskWriteError, Append("a longer line than fits\r\n"));
    EXPECT_EQ(before, env_.disk.Get(kName));
  }
}

}  // namespace
}  // namespace platform
