/*
 * Plays both ends of the watch protocol in memory, with no connection between them. The frame
 * tests draw on one grid, carry the changes across as encoded frames and compare a second grid
 * cell by cell; the sizes of the frames show that unchanged rows stay behind. The other tests feed
 * the parser split, foreign and oversized messages, and cut or lengthen encoded records to see
 * them refused. Key payloads and the words for a call's end are checked directly.
 */
#include "platform/watch_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen_grid.h"

namespace platform::watch {
namespace {

// Takes ints so that NULs and values above 7Fh can be listed; a NUL in a plain literal would end
// the string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The door's grid as a watcher rebuilds it from the frames it was sent.
class FrameTest : public ::testing::Test {
 protected:
  // Sends what changed since the last frame and applies it on the far side.
  std::string SendFrame() {
    // far_ is changed by frames alone, never copied from door_, so a row that EncodeFrame leaves
    // out wrongly shows up as a difference.
    Snapshot now = Snap(door_);
    std::string frame = EncodeFrame(now, sent_ ? &*sent_ : nullptr);
    // Remembered even when the frame is empty; the snapshots are equal then.
    sent_ = now;
    if (!frame.empty()) {
      EXPECT_TRUE(ApplyFrame(frame, &far_));
    }
    LoadGrid(far_, &watcher_);
    return frame;
  }
  // The ASSERT leaves this function at the first wrong cell, which spares a report for each of the
  // 2000; the calling test goes on.
  void ExpectSameScreen() {
    for (int row = 1; row <= ScreenGrid::kRows; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(door_.RowText(row), watcher_.RowText(row));
      for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
        ASSERT_EQ(door_.At(column, row), watcher_.At(column, row)) << "column " << column;
      }
    }
    EXPECT_EQ(door_.WhereX(), watcher_.WhereX());
    EXPECT_EQ(door_.CursorRow(), watcher_.CursorRow());
    EXPECT_EQ(door_.CursorVisible(), watcher_.CursorVisible());
  }

  ScreenGrid door_, watcher_;
  // Empty until the first frame, which makes that one carry the whole screen.
  std::optional<Snapshot> sent_;
  Snapshot far_;
};

TEST_F(FrameTest, TheWatcherSeesTheScreenRowsColoursAndCursor) {
  door_.SetWindow(1, 24);
  door_.SetForeground(14);
  door_.SetBackground(1);
  door_.WriteLine("Welcome to the bar");
  door_.SetForeground(11);
  door_.Write("\xAF chat \xB3 ");
  // The clock lies on row 25, below the 24-row window, so the window is widened for it and
  // narrowed again. The far side must show the row whatever window the door has set.
  door_.SetWindow(1, 25);
  door_.GotoXY(74, 25);
  door_.Write("29:60");
  door_.SetWindow(1, 24);
  door_.GotoXY(3, 2);
  std::string first = SendFrame();
  EXPECT_EQ(4u + 25u * 161u, first.size()) << "the first frame holds every row";
  ExpectSameScreen();

  // Overwrites the c of "chat" at column 3 of row 2, so one row differs and the cursor moves with
  // it.
  door_.Write("x");
  std::string second = SendFrame();
  EXPECT_EQ(4u + 161u, second.size()) << "then only the row that changed";
  ExpectSameScreen();

  EXPECT_EQ("", SendFrame()) << "nothing changed, nothing sent";

  door_.GotoXY(1, 1);
  // The shape travels in the same four bytes as the position; ExpectSameScreen sees it through
  // CursorVisible.
  door_.SetCursorShape(0x20, 0);
  EXPECT_EQ(4u, SendFrame().size()) << "a cursor move alone";
  ExpectSameScreen();
}

TEST(ApplyFrameTest, AMalformedFrameLeavesTheViewAsItWas) {
  // A well-formed row, number 1 and 160 bytes of cells, so that each case below fails for the one
  // thing it spoils.
  std::string row(161, 'a');
  row[0] = 1;
  const std::string cases[] = {
      "",                              // no cursor
      Bytes({1, 1, 6}),                // short cursor
      Bytes({0, 1, 6, 7}),             // column 0
      Bytes({81, 1, 6, 7}),            // column 81
      Bytes({1, 26, 6, 7}),            // row 26
      Bytes({1, 1, 6, 7}) + row.substr(0, 100),  // a row cut short
      Bytes({1, 1, 6, 7}) + std::string(1, 0) + row.substr(1),   // row 0
      Bytes({1, 1, 6, 7}) + std::string(1, 26) + row.substr(1),  // row 26
  };
  for (const auto& payload : cases) {
    SCOPED_TRACE(testing::PrintToString(payload));
    Snapshot view;
    // A mark unlike the default cell: had the view been reset instead of left alone, the
    // comparison would fail.
    view.Cells[0].Char = 'z';
    Snapshot before = view;
    EXPECT_FALSE(ApplyFrame(payload, &view));
    EXPECT_EQ(before, view);
  }
}

TEST(ParseTest, MessagesArriveWholeWhateverTheReadsSplit) {
  // Three bytes, then six. Fed singly, the parser has to answer kNeedMore at each prefix and give
  // a message at the third and the ninth byte.
  std::string stream = Encode(Kind::kAttach) + Encode(Kind::kKeys, Bytes({0, 0x41, 'q'}));
  std::string buffer;
  std::vector<Message> got;
  for (char c : stream) {
    buffer += c;
    ParseResult r = ParseFromWatcher(buffer);
    ASSERT_NE(Parse::kBad, r.Result);
    if (r.Result == Parse::kMessage) {
      got.push_back(r.Taken);
      // Only the used bytes go; whatever follows begins the next message.
      buffer.erase(0, r.Used);
    }
  }
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(Kind::kAttach, got[0].Type);
  EXPECT_EQ(Kind::kKeys, got[1].Type);
  EXPECT_EQ(Bytes({0, 0x41, 'q'}), got[1].Payload);
  EXPECT_TRUE(buffer.empty());

  // The bell has no payload, so its header is the whole message, and the one behind it stays
  // unread.
  ParseResult two = ParseFromDoor(Encode(Kind::kBell) + Encode(Kind::kEnd, "xyz"));
  EXPECT_EQ(Parse::kMessage, two.Result);
  EXPECT_EQ(3u, two.Used) << "one message at a time";
}

TEST(ParseTest, WhatThePeerDoesNotSpeakIsBad) {
  struct Case {
    const char* Why;
    std::string Bytes;
    bool FromWatcher;
  };
  // Most fall at the first byte, for the kind. The two oversized ones are headers without payload:
  // 0201h is 513 against 512 for keys, 1000h is 4096 against 4029 for a frame, so the refusal
  // cannot wait for the rest.
  const Case cases[] = {
      {"garbage", "GET / HTTP/1.0\r\n", true},
      {"a door's message from a watcher", Encode(Kind::kFrame, "x"), true},
      {"a watcher's message from the door", Encode(Kind::kKeys, "x"), false},
      {"keys beyond the limit", Bytes({'K', 0x02, 0x01}), true},
      {"a frame beyond the largest", Bytes({'F', 0x10, 0x00}), false},
      {"a NUL", Bytes({0}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    ParseResult r = c.FromWatcher ? ParseFromWatcher(c.Bytes) : ParseFromDoor(c.Bytes);
    EXPECT_EQ(Parse::kBad, r.Result);
  }
}

TEST(PayloadTest, RecordsRoundTripAndCutOnesAreRefused) {
  Hello hello{.Node = 3, .Pid = 4242, .Uid = 1001, .Since = 1'766'400'000};
  EXPECT_EQ(hello, DecodeHello(EncodeHello(hello)));

  NodeInfo info{.Node = 2,
                .Pid = 77,
                .Name = "JANE DOE",
                .Alias = "Moonbeam",
                .MinutesLeft = -3,
                .Since = 1'766'400'000,
                .Watchers = 2};
  // The -3 minutes test the sign: without the 32-bit step in the decoder they would come back as a
  // large positive number.
  EXPECT_EQ(info, DecodeNodeInfo(EncodeNodeInfo(info)));

  CallEnd end{EndReason::kRunTimeError, 101};
  EXPECT_EQ(end, DecodeEnd(EncodeEnd(end)));

  // Drops the last byte, so the final field is one short.
  auto cut = [](std::string payload) { return payload.substr(0, payload.size() - 1); };
  EXPECT_FALSE(DecodeHello(cut(EncodeHello(hello))));
  EXPECT_FALSE(DecodeNodeInfo(cut(EncodeNodeInfo(info))));
  EXPECT_FALSE(DecodeEnd(cut(EncodeEnd(end))));
  EXPECT_FALSE(DecodeHello(EncodeHello(hello) + "x")) << "nothing may follow";
  // Node and pid take 10 bytes and the name's length one, so 12 bytes end after the first letter
  // of the name.
  EXPECT_FALSE(DecodeNodeInfo(EncodeNodeInfo(info).substr(0, 12)));
  // The size is right, so only the reason can be at fault.
  EXPECT_FALSE(DecodeEnd(Bytes({7, 0, 0}))) << "no such reason";
}

TEST(EndWordsTest, SayHowTheCallEnded) {
  struct Case {
    CallEnd End;
    std::string_view Words;
  };
  const Case cases[] = {
      {{EndReason::kQuit, 0}, "quit"},
      {{EndReason::kCarrierLost, 0}, "carrier lost"},
      {{EndReason::kTimeUp, 0}, "time up"},
      {{EndReason::kEjected, 0}, "ejected by the sysop"},
      {{EndReason::kRunTimeError, 101}, "run-time error 101"},
      {{EndReason::kUnknown, 0}, "ended"},
  };
  // Of these, only the run-time error puts its number into the words.
  for (const auto& c : cases) EXPECT_EQ(c.Words, EndWords(c.End));
}

TEST(ValidKeysTest, AnExtendedKeyNeedsItsScanCode) {
  EXPECT_TRUE(ValidKeys(""));
  EXPECT_TRUE(ValidKeys("abc\r"));
  EXPECT_TRUE(ValidKeys(Bytes({0, 0x44, 'x', 0, 0x3B})));
  // The second 0 is the scan code of the first, not the start of another key.
  EXPECT_TRUE(ValidKeys(Bytes({0, 0})));
  EXPECT_FALSE(ValidKeys(Bytes({'x', 0})));
  // 41h completes the first key; the last 0 begins one that has no scan code.
  EXPECT_FALSE(ValidKeys(Bytes({0, 0x41, 0})));
}

}  // namespace
}  // namespace platform::watch
