/*
 * Checks how records are appended to vorbos.dat and how the listing pages them out, against a
 * disk, clock, caller's line and random draws held in memory. A listing test puts the file on the
 * disk, scripts the draws and queues the caller's keys before it runs ReadMessages, which takes
 * both as it goes. ShotConsole keeps the local screen as it stood at each key wait, so Shot(0) is
 * the first prompt or the end of the listing. A marker behind the scripted draws then tells
 * whether the listing drew as often as expected.
 */
#include "door/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/door_test_fixture.h"
#include "door/screen.h"
#include "door/screen_test_util.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"
#include "platform/text_file.h"

namespace door {
namespace {

using namespace std::string_literals;

// ANSI sequences as the caller receives them.
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
constexpr std::string_view kClearEol = "\x1b[K";
constexpr std::string_view kPrompt = "[C]ontinue, [S]top, or [N]on-Stop:";
constexpr std::string_view kEnd = "End of messages.   Press a key.";

// Both ends count, and rows start at 1 as on the screen. Trailing blanks are cut, so a blank row
// compares equal to "".
std::vector<std::string> Rows(const platform::ScreenGrid& grid, int from, int to) {
  std::vector<std::string> rows;
  for (int row = from; row <= to; ++row) rows.push_back(Trimmed(grid, row));
  return rows;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int Count(std::string_view text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A record as the file holds it, stamped 03-14-96 09:05:07.
std::string Message(std::string_view alias, std::string_view color, std::string_view l1 = "",
                    std::string_view l2 = "", std::string_view l3 = "") {
  // The colour follows the time with no gap, so a caller must pass two characters, as " 9" for
  // colour 9. Text left out still gives its empty line, which keeps the record at four lines.
  return std::string(alias) + "    03-14-96  09:05:07" + std::string(color) + "\r\n" +
         std::string(l1) + "\r\n" + std::string(l2) + "\r\n" + std::string(l3) + "\r\n";
}
// Takes five rows in the listing: the header, three text lines and a blank. Three of them make 15
// lines and fill a page, on rows 3 to 17.
std::string FullMessage(int n) {
  return Message("Writer " + std::to_string(n), "11", "line one", "line two", "line three");
}
// The header as the listing shows it, without the two colour characters that end it in the file.
std::string Header(int n) { return "Writer " + std::to_string(n) + "    03-14-96  09:05:07"; }

class MessagesTest : public testing::VisitTest {
 protected:
  // The recording console goes in first, so that the base set-up already runs with it in place.
  void SetUp() override {
    env_.console = &console_;
    VisitTest::SetUp();
  }
  // Draws for `messages` messages that bring no bartender, then a marker
  // that shows whether the listing drew once a message.
  void NoVisits(int messages) {
    // A draw of 0 brings no visit, while the tests below use 6 to bring one.
    std::vector<int> draws(static_cast<std::size_t>(messages), 0);
    draws.push_back(kMarker);
    env_.draws.Script(draws);
  }
  // Takes the next draw. Too few draws by the listing leave a 0 or another scripted value in front
  // of the marker, and too many have used the marker up. It can be asked once for each script.
  bool DrewOncePerMessage() { return env_.draws.Next(20) == kMarker; }
  // at() throws when the listing waited for fewer keys than the test expects, instead of reading
  // past the end.
  const platform::ScreenGrid& Shot(std::size_t i) { return console_.Shots.at(i); }
  // Hands over the output since the last call, so a test that lists twice can count the prompts of
  // each listing apart.
  std::string Sent() { return env_.Line().TakeSent(); }

  // Must differ from the values the tests script as real draws, which are 0, 1 and 6.
  static constexpr int kMarker = 19;
  ShotConsole console_{env_};
};

// ---- the record --------------------------------------------------------------

TEST_F(MessagesTest, TheRecordIsWrittenByteForByte) {
  struct StampCase {
    platform::Date Date;
    platform::TimeOfDay Time;
    int Color;
    std::string_view Stamp;
  };
  // The hours 0 and 12 stay as they are and 13 to 23 lose 12, so 21:05:07 becomes 09:05:07 and
  // 00:15:30 keeps its 00. Colour 9 gets a leading space, which keeps the stamp the same length
  // for every colour.
  constexpr StampCase kCases[] = {
      {{1996, 3, 14}, {21, 5, 7}, 12, "03-14-96  09:05:0712"},
      {{1996, 3, 14}, {0, 15, 30}, 9, "03-14-96  00:15:30 9"},
      {{1996, 3, 14}, {12, 0, 0}, 15, "03-14-96  12:00:0015"},
      {{1996, 3, 14}, {23, 59, 59}, 10, "03-14-96  11:59:5910"},
      {{1999, 12, 31}, {8, 0, 0}, 11, "12-31-99  08:00:0011"},
      {{2005, 1, 2}, {13, 0, 0}, 13, "01-02-05  01:00:0013"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Stamp);
    // Each case starts without a file, so the comparison covers creating it and finds one record
    // alone.
    env_.disk.Erase("vorbos.dat");
    env_.time.Set(c.Date, c.Time);
    AppendMessage("Night Owl", c.Color, {"Hello", "", "x"});
    EXPECT_EQ("Night Owl    "s + std::string(c.Stamp) + "\r\nHello\r\n\r\nx\r\n",
              env_.disk.Get("VORBOS.DAT"));
  }
  // The file and the clock are still those of the last case, 2 January 2005 at 13:00, so this
  // record must land behind the existing one with the stamp 01:00:00.
  AppendMessage("Two", 9, {"", "", ""});
  EXPECT_TRUE(env_.disk.Get("vorbos.dat").ends_with("x\r\nTwo    01-02-05  01:00:00 9\r\n\r\n\r\n\r\n"));
}

// Files that note the lock of every open and the writes, and can let another
// node act once a handle is closed (its lock let go).
class NodeFiles : public platform::ForwardingFiles {
 public:
  explicit NodeFiles(platform::MemoryFiles& inner) : ForwardingFiles(inner) {}

  std::vector<platform::FileLock> Locks;
  int Writes = 0;
  // Stays true once a read has met a held lock; later reads without one do not reset it.
  bool ReadUnderLock = false;
  // Runs once, when the first handle opened under a lock is closed.
  std::function<void()> AfterFirstClose;

 protected:
  int OpenOnce(std::string_view name, platform::OpenMode mode, platform::FileLock lock,
               std::unique_ptr<platform::File>* out) override {
    // Noted before the open is tried, so an attempt that fails is in the list as well.
    Locks.push_back(lock);
    std::unique_ptr<platform::File> file;
    int status = inner_.Open(name, mode, lock, &file);
    // A failed open leaves `out` alone and hands its status on; a good one is wrapped so that its
    // reads, writes and closing are seen.
    if (status == platform::kIoOk) *out = std::make_unique<Handle>(*this, std::move(file), lock);
    return status;
  }

 private:
  struct Handle : platform::ForwardingFile {
    Handle(NodeFiles& owner, std::unique_ptr<platform::File> file, platform::FileLock lock)
        : ForwardingFile(std::move(file)),
          owner(owner),
          locked(lock != platform::FileLock::kNone),
          opened_locked(locked) {}
    ~Handle() override {
      // The file must be closed before the hook runs: the hook opens it under an exclusive lock,
      // which this handle's own lock would stand against.
      inner_.reset();
      if (!opened_locked) return;
      // The hook is emptied before it is called, so a handle closed later, even by the hook
      // itself, cannot run it again.
      if (auto hook = std::exchange(owner.AfterFirstClose, nullptr)) hook();
    }
    int Read(void* buf, std::size_t max, std::size_t* got) override {
      // Looks at the lock as it is now, so reads after Unlock do not count as reads under it.
      if (locked) owner.ReadUnderLock = true;
      return inner_->Read(buf, max, got);
    }
    int Write(const void* buf, std::size_t n) override {
      // Counts calls, not bytes: a record sent in two pieces would show as 2.
      ++owner.Writes;
      return inner_->Write(buf, n);
    }
    void Unlock() override {
      locked = false;
      inner_->Unlock();
    }
    NodeFiles& owner;
    // The order matters: members are initialised as declared, and opened_locked copies locked.
    // Unlock clears locked alone, so the destructor still knows how the handle was opened.
    bool locked, opened_locked;
  };
};

// The list of locks has one entry, so the append opens the file once, and the single write leaves
// no moment at which another node's record could fall inside this one.
TEST_F(MessagesTest, ARecordGoesInWithOneWriteUnderAnExclusiveLock) {
  NodeFiles files(env_.disk);
  env_.files = &files;
  AppendMessage("Night Owl", 12, {"one", "two", "three"});
  EXPECT_EQ(std::vector{platform::FileLock::kExclusive}, files.Locks);
  EXPECT_EQ(1, files.Writes);
}

// The listing reads the file whole under the shared lock, which no writer
// holds at the same time, and lets it go: what other nodes do after that (a
// record half written, a trim rewriting the file in place) never shows.
TEST_F(MessagesTest, AListingShowsTheFileAsItStoodUnderTheSharedLock) {
  NodeFiles files(env_.disk);
  env_.files = &files;
  env_.disk.Put("vorbos.dat", Message("Done", "10", "whole") + Message("Next", "11", "second"));
  // Plays the other node: it trims "Done" away and leaves a torn record at the end. A listing that
  // went back to the file after closing it would lose the first message and show the torn one.
  files.AfterFirstClose = [&] {
    std::unique_ptr<platform::File> other;
    ASSERT_EQ(platform::kIoOk, env_.disk.Open("vorbos.dat", platform::OpenMode::kUpdate,
                                              platform::FileLock::kExclusive, &other));
    std::string rewritten = Message("Next", "11", "second") + "Torn    03-14-96  09:0";
    ASSERT_EQ(platform::kIoOk, other->Truncate(0));
    ASSERT_EQ(platform::kIoOk, other->WriteAt(0, rewritten.data(), rewritten.size()));
  };
  NoVisits(2);
  env_.Line().Receive(" ");
  ReadMessages();
  EXPECT_EQ(platform::FileLock::kShared, files.Locks.back());
  EXPECT_TRUE(files.ReadUnderLock);
  // Each message takes a header, one text line and a blank, so two of them fill rows 3 to 8 and
  // the end stands on row 9.
  EXPECT_EQ((std::vector<std::string>{"Done    03-14-96  09:05:07", "   whole", "",
                                      "Next    03-14-96  09:05:07", "   second", "", std::string(kEnd)}),
            Rows(Shot(0), 3, 9));
}

// The text is given as two literals because the hex escape would otherwise take the d of "down" as
// one more digit.
TEST_F(MessagesTest, NoCtrlZOrOverlongAliasCanBreakTheFile) {
  // A Ctrl-Z typed into a message would end the file for every later
  // reader; an alias of 255 characters would push its stamp out of reach.
  AppendMessage(std::string(255, 'a'), 9, {"up\x1a" "down", "", ""});
  platform::TextReader reader;
  ASSERT_EQ(platform::kIoOk, reader.Open("vorbos.dat"));
  std::string header = platform::ReadLineOrHalt(reader);
  // The stamp with its colour is 24 characters long, so 226 of the 255 letters of the alias are
  // kept in front of it: 226 + 24 = 250.
  EXPECT_EQ(250u, header.size());
  EXPECT_TRUE(header.ends_with("    03-14-96  09:00:00 9"));
  EXPECT_EQ("up.down", platform::ReadLineOrHalt(reader));
}

TEST_F(MessagesTest, ALineFeedCannotShiftTheRecordsOfAFileMadeOnLinux) {
  // A file made on Linux ends a line at every LF: one typed into a message,
  // or in the alias of the record that starts a new file, would split its
  // line and shift every record after it.
  struct Case {
    const char* Name;
    std::string Before, Alias, Text;
  };
  const Case cases[] = {
      {"a file made on Linux", "Fox    03-14-96  09:05:0711\nhi\n\n\n", "Owl", "up\ndown"},
      {"a new file", "", "Owl\nEmu", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Put("vorbos.dat", c.Before);
    AppendMessage(c.Alias, 9, {c.Text, "", "last"});
    // A second record shows the damage a split line would do, since its header would then no
    // longer start on a multiple of four.
    AppendMessage("Emu", 10, {"a", "b", "c"});
    platform::TextReader reader;
    ASSERT_EQ(platform::kIoOk, reader.Open("vorbos.dat"));
    std::vector<std::string> lines;
    while (!reader.AtEnd()) lines.push_back(platform::ReadLineOrHalt(reader));
    ASSERT_EQ(0u, lines.size() % 4);
    // Counted from the end, so it holds for both cases. With Fox in the file there are 12 lines,
    // and indexes 7 and 8 are the last text of the first append and the header of the second.
    EXPECT_EQ("last", lines[lines.size() - 5]);
    EXPECT_EQ("Emu    03-14-96  09:00:0010", lines[lines.size() - 4]);
  }
}

TEST_F(MessagesTest, AFailedAppendEndsWithTheErrorNumber) {
  env_.disk.FailFrom(2, platform::kDiskWriteError);  // the open, then the write
  // RunProgram turns the halt inside AppendMessage into an exit code, which lets the test go on
  // and compare it.
  int code = platform::RunProgram([] { AppendMessage("x", 9, {"a", "b", "c"}); }, {});
  EXPECT_EQ(platform::kDiskWriteError, code);
}

// ---- the listing -------------------------------------------------------------

TEST_F(MessagesTest, WithNoFileTheFileIsCreatedAndTheEndFollowsTheNotice) {
  // One key is enough: the notice does not wait for its own, and the first wait is the one at the
  // end of the listing.
  env_.Line().Receive(" ");
  ReadMessages();
  EXPECT_TRUE(env_.disk.Has("vorbos.dat"));
  EXPECT_EQ("", env_.disk.Get("vorbos.dat"));
  EXPECT_EQ((std::vector<std::string>{"No messages on file.........", std::string(kEnd)}),
            Rows(Shot(0), 1, 2));
  // The notice in the colour it found; the prompt it ends with is cleared.
  EXPECT_TRUE(Sent().starts_with(std::string(kClearScreen) +
                                 "No messages on file.........\r\n     Press any key to continue: " +
                                 GoTo(1, 2) + std::string(kClearEol)));
  EXPECT_EQ("", Trimmed(platform::Screen(), 2));
}

TEST_F(MessagesTest, AnEmptyFileShowsTheHeaderAndTheEndOnRowThree) {
  env_.disk.Put("vorbos.dat", "");
  env_.Line().Receive(" ");
  ReadMessages();
  EXPECT_EQ((std::vector<std::string>{"                VORBO'S....Have one on the house and relax!", "",
                                      std::string(kEnd)}),
            Rows(Shot(0), 1, 3));
  // The low four bits are the text colour and the rest the ground, so this is colour 12 on black.
  EXPECT_EQ(0x0C, Shot(0).At(1, 3).Attr);
  EXPECT_EQ("", Trimmed(platform::Screen(), 3));
}

// Lines of fewer than two characters are left out, so "?" vanishes like an empty line. The message
// without text keeps its header and the blank after it.
TEST_F(MessagesTest, EachMessageShowsInItsColourWithoutItsShortLines) {
  env_.disk.Put("vorbos.dat", Message("Night Owl", " 9", "Hello there", "?", "") + Message("Quiet", "15"));
  NoVisits(2);
  env_.Line().Receive(" ");
  ReadMessages();
  EXPECT_EQ((std::vector<std::string>{"Night Owl    03-14-96  09:05:07", "   Hello there", "",
                                      "Quiet    03-14-96  09:05:07", "", std::string(kEnd)}),
            Rows(Shot(0), 3, 8));
  EXPECT_EQ(0x0F, Shot(0).At(1, 3).Attr);
  // Three blanks stand before the text, so column 4 holds its first letter.
  EXPECT_EQ(0x09, Shot(0).At(4, 4).Attr);
  EXPECT_TRUE(DrewOncePerMessage());
}

TEST_F(MessagesTest, APageFillsAtFifteenCountedLines) {
  struct PageCase {
    const char* Name;
    std::vector<int> TextLines;  // shown text lines of each message
    int OnFirstPage;
  };
  // A message counts its shown text lines plus two, for the header and the blank, and the page is
  // checked after each whole message. Two text lines make 4 a message: three give 12, so a fourth
  // goes on and the page ends at 16. Headers alone count 2, so seven give 14 and the eighth ends
  // the page.
  const PageCase kCases[] = {
      {"three full messages", {3, 3, 3, 3}, 3},
      {"one line each", {1, 1, 1, 1, 1, 1}, 5},
      {"two lines each", {2, 2, 2, 2, 2}, 4},
      {"a page runs over 15", {3, 3, 0, 3, 3}, 4},
      {"headers only", std::vector<int>(10, 0), 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    console_.Shots.clear();
    std::string file;
    for (std::size_t i = 0; i < c.TextLines.size(); ++i) {
      // Two characters are the shortest text that is shown, and empty lines add nothing to the
      // count.
      int n = c.TextLines[i];
      file += Message("Writer " + std::to_string(i + 1), "11", n > 0 ? "aa" : "", n > 1 ? "bb" : "",
                      n > 2 ? "cc" : "");
    }
    env_.disk.Put("vorbos.dat", file);
    NoVisits(static_cast<int>(c.TextLines.size()));
    // The s answers the page prompt and the blank the wait at the end.
    env_.Line().Receive("s ");
    ReadMessages();
    int headers = 0;
    for (const auto& row : Rows(Shot(0), 3, 21)) headers += row.starts_with("Writer ");
    EXPECT_EQ(c.OnFirstPage, headers);
    EXPECT_EQ(kPrompt, Trimmed(Shot(0), 22));
    // S stopped the listing: the messages after the page drew nothing.
    int unused = 0;
    while (env_.draws.Next(20) != kMarker) ++unused;
    // The zeros left in front of the marker are the draws of messages never reached, such as 1 of
    // 4 when three fill the page.
    EXPECT_EQ(static_cast<int>(c.TextLines.size()) - c.OnFirstPage, unused);
  }
}

TEST_F(MessagesTest, ContinueClearsThePageAndGoesOn) {
  std::string file;
  for (int n = 1; n <= 4; ++n) file += FullMessage(n);
  env_.disk.Put("vorbos.dat", file);
  NoVisits(4);
  env_.Line().Receive("x ");  // any key but S and N continues
  ReadMessages();
  ASSERT_EQ(2u, console_.Shots.size());
  EXPECT_EQ(Header(3), Trimmed(Shot(0), 13));
  EXPECT_EQ("   line three", Trimmed(Shot(0), 16));
  EXPECT_EQ(kPrompt, Trimmed(Shot(0), 22));
  EXPECT_EQ((std::vector<std::string>{Header(4), "   line one", "   line two", "   line three", "",
                                      std::string(kEnd)}),
            Rows(Shot(1), 3, 8));
  EXPECT_EQ("", Trimmed(Shot(1), 22));
  // The answer is kept upper-cased, and the key pressed at the end of the listing does not replace
  // it.
  EXPECT_EQ('X', Bar.PageAnswer);
  EXPECT_TRUE(DrewOncePerMessage());
}

TEST_F(MessagesTest, NonStopDropsThePromptForThisListingOnly) {
  std::string file;
  for (int n = 1; n <= 7; ++n) file += FullMessage(n);
  env_.disk.Put("vorbos.dat", file);
  NoVisits(7);
  env_.Line().Receive("n ");
  ReadMessages();
  // Counts a piece of the prompt, since AskContinue writes the bracketed letters apart from the
  // words and changes colour in between.
  EXPECT_EQ(1, Count(Sent(), "on-Stop: "));
  // The second page was still cleared before the third.
  EXPECT_EQ((std::vector<std::string>{Header(7), "   line one"}), Rows(Shot(1), 3, 4));
  EXPECT_TRUE(DrewOncePerMessage());

  NoVisits(7);
  // Seven messages make pages of 3, 3 and 1, so two prompts are due again; the N of the first
  // listing must not carry over.
  env_.Line().Receive("cc ");
  ReadMessages();
  EXPECT_EQ(2, Count(Sent(), "on-Stop: "));
}

TEST_F(MessagesTest, StopEndsTheListingAtOnceWhereThePromptStood) {
  std::string file;
  for (int n = 1; n <= 7; ++n) file += FullMessage(n);
  env_.disk.Put("vorbos.dat", file);
  // Three draws are scripted for seven messages: after S the listing must not draw for the fourth.
  NoVisits(3);
  env_.Line().Receive("s ");
  ReadMessages();
  EXPECT_EQ(kEnd, Trimmed(Shot(1), 22));
  EXPECT_EQ(Header(3), Trimmed(Shot(1), 13));
  EXPECT_EQ(0, Count(Sent(), "Writer 4"));
  EXPECT_TRUE(DrewOncePerMessage());
}

TEST_F(MessagesTest, TheBartenderAfterTheLastMessageStillBringsThePrompt) {
  env_.disk.Put("vorbos.dat", FullMessage(1));
  // The 6 brings the bartender and the next draw picks what he says, 0 for the tab and, in the
  // next test, 1 for the fight.
  env_.draws.Script({6, 0, kMarker});
  env_.Line().Receive("c ");
  ReadMessages();
  ASSERT_EQ(2u, console_.Shots.size());
  EXPECT_EQ((std::vector<std::string>{"", "Vorbo wanders over to where you're sitting and rasps ...",
                                      " \"HEY!  WHEN YA GONNA PAY UP YER TAB?\"",
                                      "...he limps back to the bar.....", "", "", ""}),
            Rows(Shot(0), 8, 14));
  // The text ends on row 11, far from a full page, so it is the visit that brings this prompt.
  EXPECT_EQ(kPrompt, Trimmed(Shot(0), 22));
  EXPECT_EQ(kEnd, Trimmed(Shot(1), 3));
  EXPECT_TRUE(DrewOncePerMessage());
}

TEST_F(MessagesTest, AVisitBelowAFullPageOpensTheNextPage) {
  std::string file;
  for (int n = 1; n <= 4; ++n) file += FullMessage(n);
  env_.disk.Put("vorbos.dat", file);
  env_.draws.Script({0, 0, 6, 1, 0, kMarker});  // the bartender after the third
  // One key for the full page, one for the visit's own page and one for the end.
  env_.Line().Receive("cc ");
  ReadMessages();
  ASSERT_EQ(3u, console_.Shots.size());
  // The full page first, nothing scrolled away, then the visit alone.
  EXPECT_EQ(Header(1), Trimmed(Shot(0), 3));
  EXPECT_EQ(0, Count(Trimmed(Shot(0), 18), "Vorbo"));
  EXPECT_EQ(kPrompt, Trimmed(Shot(0), 22));
  // The visit opens with a blank row and his approach on rows 3 and 4, which puts his words on row
  // 5.
  EXPECT_EQ(" \"DER'S GONNA BE A FIGHT!  STAY LOW!\"", Trimmed(Shot(1), 5));
  EXPECT_EQ(kPrompt, Trimmed(Shot(1), 22));
  EXPECT_EQ(Header(4), Trimmed(Shot(2), 3));
  EXPECT_TRUE(DrewOncePerMessage());

  // Fourteen lines leave room for the visit on the same page.
  console_.Shots.clear();
  env_.disk.Put("vorbos.dat", FullMessage(1) + FullMessage(2) + Message("Writer 3", "11", "aa", "bb"));
  env_.draws.Script({0, 0, 6, 1, kMarker});
  env_.Line().Receive("c ");
  ReadMessages();
  ASSERT_EQ(2u, console_.Shots.size());
  EXPECT_EQ("                VORBO'S....Have one on the house and relax!", Trimmed(Shot(0), 1));
  // The messages count 5 + 5 + 4 = 14 lines on rows 3 to 16. After a blank row the visit takes 18
  // to 20, clear of the prompt on row 22.
  EXPECT_EQ("Vorbo wanders over to where you're sitting and rasps ...", Trimmed(Shot(0), 18));
  EXPECT_EQ("...he limps back to the bar.....", Trimmed(Shot(0), 20));
  EXPECT_EQ(kPrompt, Trimmed(Shot(0), 22));
  EXPECT_TRUE(DrewOncePerMessage());
}

TEST_F(MessagesTest, ADamagedFileIsListedAsFarAsItGoes) {
  struct DamageCase {
    const char* Name;
    std::string Contents;
    std::vector<std::string> Rows;  // from row 3 on, the end of the listing last
    int TextAttr = -1;              // of the first text line, at column 4 of AttrRow
    int AttrRow = 4;
    int Records = 1;
  };
  const std::string header = "Al    03-14-96  09:05:07";
  // The last two characters of a header are its colour: "Bob wrote" loses "te", which is no number
  // and gives colour 0, and "7" leaves an empty header in colour 7. Lines are cut at 250
  // characters, so 400 letters show as 77 + 80 + 80 + 13 behind three blanks, and the z's past the
  // 250th never hide the colour 10. A Ctrl-Z ends the file, which leaves "x", too short to show.
  const DamageCase kCases[] = {
      {"a last record cut short",
       Message("Whole", "10", "one") + header + "12\r\nonly one line",
       {"Whole    03-14-96  09:05:07", "   one", "", header, "   only one line", "", std::string(kEnd)},
       0x0A,
       4,
       2},
      {"a header cut short", "Al    03-1", {"Al    03", "", std::string(kEnd)}},
      {"a text line over 255 characters",
       header + "11\r\n" + std::string(400, 't') + "\r\nsecond\r\n\r\n",
       {header, "   " + std::string(77, 't'), std::string(80, 't'), std::string(80, 't'),
        std::string(13, 't'), "   second", "", std::string(kEnd)},
       0x0B},
      {"a header over 250 characters",
       std::string(248, 'a') + "10" + std::string(50, 'z') + "\r\nhi there\r\n\r\n\r\n",
       {std::string(80, 'a'), std::string(80, 'a'), std::string(80, 'a'), std::string(8, 'a'),
        "   hi there", "", std::string(kEnd)},
       0x0A,
       7},
      {"a header without a colour number", "Bob wrote\r\nhidden\r\n\r\n\r\n",
       {"Bob wro", "   hidden", "", std::string(kEnd)},
       0x00},
      {"a header of one character", "7\r\nseven\r\n\r\n\r\n", {"", "   seven", "", std::string(kEnd)}, 0x07},
      {"bytes that are no text", header + "12\r\n\x01\xfe\xff\x00 ok\r\nx\x1a ignored\r\n"s,
       {header, "   \x01\xfe\xff\x00 ok"s, "", std::string(kEnd)},
       0x0C},
      {"line ends written on Linux", header + "09\nhello\n\n\n", {header, "   hello", "", std::string(kEnd)},
       0x09},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    console_.Shots.clear();
    env_.disk.Put("vorbos.dat", c.Contents);
    // A record cut short still counts as a message and takes its draw.
    NoVisits(c.Records);
    env_.Line().Receive(" ");
    ReadMessages();
    EXPECT_EQ(c.Rows, Rows(Shot(0), 3, 2 + static_cast<int>(c.Rows.size())));
    // At -1 the case leaves the colour unchecked.
    if (c.TextAttr >= 0) {
      EXPECT_EQ(c.TextAttr, Shot(0).At(4, c.AttrRow).Attr);
    }
    EXPECT_TRUE(DrewOncePerMessage());
  }
}

}  // namespace
}  // namespace door
