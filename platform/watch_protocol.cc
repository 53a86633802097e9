/*
 * Turns screens, records and keys into messages and back, for both ends of a watch connection. A
 * sender builds a payload with one of the encoders and wraps it with Encode; the receiver collects
 * bytes, lets ParseWith cut one message off the front, and hands its payload to the matching
 * decoder. Screens travel as differences: Snap copies the grid, EncodeFrame compares it with the
 * snapshot sent before, and ApplyFrame patches the far copy, which LoadGrid then draws into a
 * grid. Frames therefore have to be applied in the order they were made. No state is kept here
 * between calls.
 */
#include "platform/watch_protocol.h"

#include <algorithm>

namespace platform::watch {
namespace {

// A row's number, then character and attribute for each column: 161 bytes for 80 columns.
constexpr std::size_t kRowBytes = 1 + 2 * ScreenGrid::kColumns;
// Column, row, and the start and end of the cursor's shape, a byte each.
constexpr std::size_t kCursorBytes = 4;

// One kind a side may send and the largest payload accepted with it.
struct Limit {
  Kind Type;
  std::size_t MaxPayload;
};

// What each side may send, and how long it may be: anything else is a peer
// that does not speak this, or one that means harm.
constexpr std::array kFromWatcher{
    Limit{Kind::kAttach, 16},
    Limit{Kind::kAsk, 16},
    Limit{Kind::kKeys, 512},
};
// The frame limit is exactly a full screen, 4 + 25 * 161 = 4029 bytes. A longer record needs its
// limit here raised too, or the watcher drops the connection.
constexpr std::array kFromDoor{
    Limit{Kind::kHello, 64},
    Limit{Kind::kFrame, kCursorBytes + ScreenGrid::kRows * kRowBytes},
    Limit{Kind::kBell, 0},
    Limit{Kind::kNodeInfo, 1024},
    Limit{Kind::kEnd, 16},
    Limit{Kind::kRefused, 1024},
};

// The kind is judged from the first byte and the length from the header alone, so a bad peer is
// refused before its payload has come, and a caller never has to buffer more than the limit for
// the kind. kNeedMore leaves Used at 0: keep the bytes and call again with more behind them.
template <std::size_t N>
ParseResult ParseWith(std::string_view bytes, const std::array<Limit, N>& allowed) {
  ParseResult result;
  if (bytes.empty()) return result;
  auto type = static_cast<Kind>(static_cast<std::uint8_t>(bytes[0]));
  auto row = std::ranges::find_if(allowed, [type](const Limit& l) { return l.Type == type; });
  if (row == allowed.end()) {
    result.Result = Parse::kBad;
    return result;
  }
  if (bytes.size() < kHeaderBytes) return result;
  // High byte first: 02 01 is 513, one more than keys may have.
  std::size_t length = static_cast<std::uint8_t>(bytes[1]) << 8 | static_cast<std::uint8_t>(bytes[2]);
  if (length > row->MaxPayload) {
    result.Result = Parse::kBad;
    return result;
  }
  if (bytes.size() < kHeaderBytes + length) return result;
  result.Result = Parse::kMessage;
  result.Used = kHeaderBytes + length;
  // The payload is copied, so the caller may erase the used bytes from its buffer afterwards.
  result.Taken = Message{type, std::string(bytes.substr(kHeaderBytes, length))};
  return result;
}

// Numbers and texts in a payload: big-endian, texts with a one-byte length.
class Writer {
 public:
  // Keeps the low `bytes` bytes of the value, highest first. A negative number goes out in two's
  // complement: -3 in four bytes is FF FF FF FD.
  Writer& Number(std::int64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }
  // Cut to 255 bytes, the most its length byte can tell; a longer name arrives shortened.
  Writer& Text(std::string_view text) {
    text = text.substr(0, 255);
    Number(static_cast<std::int64_t>(text.size()), 1);
    out_ += text;
    return *this;
  }
  // Empties the writer, so this comes last in a chain.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads fields in the order they were written. A failure sticks: decoders read every field without
// checking and ask Done once at the end, before using the result.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  // Takes at most 8 bytes. When too few are left it returns 0 and consumes nothing. The value is
  // unsigned and not sign-extended when narrower than 8 bytes.
  std::int64_t Number(int bytes) {
    if (in_.size() < static_cast<std::size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<std::uint8_t>(in_[i]);
    in_.remove_prefix(static_cast<std::size_t>(bytes));
    return static_cast<std::int64_t>(value);
  }
  std::string Text() {
    auto length = static_cast<std::size_t>(Number(1));
    // ok_ is tested as well because a missing length byte reads as 0, which would pass for an
    // empty text.
    if (!ok_ || in_.size() < length) {
      ok_ = false;
      return {};
    }
    std::string text(in_.substr(0, length));
    in_.remove_prefix(length);
    return text;
  }
  // Whole and nothing left over.
  bool Done() const { return ok_ && in_.empty(); }

 private:
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace

// The length field has 16 bits, and the receiver's limit for the kind is lower still; the caller
// keeps the payload within it.
std::string Encode(Kind type, std::string_view payload) {
  std::string out;
  out += static_cast<char>(type);
  out += static_cast<char>((payload.size() >> 8) & 0xFF);
  out += static_cast<char>(payload.size() & 0xFF);
  out += payload;
  return out;
}

ParseResult ParseFromWatcher(std::string_view bytes) { return ParseWith(bytes, kFromWatcher); }
ParseResult ParseFromDoor(std::string_view bytes) { return ParseWith(bytes, kFromDoor); }

// The grid counts from 1 and the array from 0, row after row: column 3 of row 2 is cell 80 + 2 =
// 82.
Snapshot Snap(const ScreenGrid& grid) {
  Snapshot s;
  for (int row = 1; row <= ScreenGrid::kRows; ++row) {
    for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
      s.Cells[(row - 1) * ScreenGrid::kColumns + (column - 1)] = grid.At(column, row);
    }
  }
  s.CursorColumn = grid.WhereX();
  s.CursorRow = grid.CursorRow();
  s.CursorStart = grid.CursorStart();
  s.CursorEnd = grid.CursorEnd();
  return s;
}

// Each changed row goes whole, led by its number, so a single new character costs 161 bytes. The
// cursor goes with every frame that is sent.
std::string EncodeFrame(const Snapshot& now, const Snapshot* before) {
  std::string rows;
  for (int row = 1; row <= ScreenGrid::kRows; ++row) {
    auto first = now.Cells.begin() + (row - 1) * ScreenGrid::kColumns;
    if (before && std::equal(first, first + ScreenGrid::kColumns,
                             before->Cells.begin() + (row - 1) * ScreenGrid::kColumns)) {
      continue;
    }
    rows += static_cast<char>(row);
    for (auto cell = first; cell != first + ScreenGrid::kColumns; ++cell) {
      rows += static_cast<char>(cell->Char);
      rows += static_cast<char>(cell->Attr);
    }
  }
  // False without a `before`, so a first frame is never empty.
  bool cursor_same = before && before->CursorColumn == now.CursorColumn &&
                     before->CursorRow == now.CursorRow && before->CursorStart == now.CursorStart &&
                     before->CursorEnd == now.CursorEnd;
  if (rows.empty() && cursor_same) return {};
  std::string out;
  out += static_cast<char>(now.CursorColumn);
  out += static_cast<char>(now.CursorRow);
  out += static_cast<char>(now.CursorStart);
  out += static_cast<char>(now.CursorEnd);
  return out + rows;
}

// Rows may come in any order; if one comes twice, the later wins. All checks precede the copy.
bool ApplyFrame(std::string_view payload, Snapshot* view) {
  if (payload.size() < kCursorBytes || (payload.size() - kCursorBytes) % kRowBytes != 0) return false;
  int column = static_cast<std::uint8_t>(payload[0]);
  int row = static_cast<std::uint8_t>(payload[1]);
  if (column < 1 || column > ScreenGrid::kColumns || row < 1 || row > ScreenGrid::kRows) return false;
  for (std::size_t at = kCursorBytes; at < payload.size(); at += kRowBytes) {
    int r = static_cast<std::uint8_t>(payload[at]);
    if (r < 1 || r > ScreenGrid::kRows) return false;
  }
  Snapshot next = *view;
  next.CursorColumn = column;
  next.CursorRow = row;
  next.CursorStart = static_cast<std::uint8_t>(payload[2]);
  next.CursorEnd = static_cast<std::uint8_t>(payload[3]);
  for (std::size_t at = kCursorBytes; at < payload.size(); at += kRowBytes) {
    int r = static_cast<std::uint8_t>(payload[at]);
    for (int c = 0; c < ScreenGrid::kColumns; ++c) {
      Cell& cell = next.Cells[(r - 1) * ScreenGrid::kColumns + c];
      // Offset 0 is the row number, so column 0 has its character at 1 and its attribute at 2, and
      // column 79 at 159 and 160.
      cell.Char = static_cast<std::uint8_t>(payload[at + 1 + 2 * c]);
      cell.Attr = static_cast<std::uint8_t>(payload[at + 2 + 2 * c]);
    }
  }
  *view = next;
  return true;
}

void LoadGrid(const Snapshot& view, ScreenGrid* grid) {
  for (int row = 1; row <= ScreenGrid::kRows; ++row) {
    for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
      grid->Put(column, row, view.Cells[(row - 1) * ScreenGrid::kColumns + (column - 1)]);
    }
  }
  // The full window is set before the cursor moves, since CursorRow is absolute and could lie
  // outside a smaller one.
  grid->SetWindow(1, ScreenGrid::kRows);
  grid->GotoXY(view.CursorColumn, view.CursorRow);
  grid->SetCursorShape(view.CursorStart, view.CursorEnd);
}

std::string EncodeHello(const Hello& hello) {
  return Writer{}
      .Number(hello.Version, 1)
      .Number(hello.Node, 2)
      .Number(hello.Pid, 8)
      .Number(hello.Uid, 8)
      .Number(hello.Since, 8)
      .Take();
}

// Exactly 1 + 2 + 3 * 8 = 27 bytes, read in EncodeHello's order. The version is passed on
// unjudged.
std::optional<Hello> DecodeHello(std::string_view payload) {
  Reader in(payload);
  Hello hello;
  hello.Version = static_cast<int>(in.Number(1));
  hello.Node = static_cast<int>(in.Number(2));
  hello.Pid = in.Number(8);
  hello.Uid = in.Number(8);
  hello.Since = in.Number(8);
  if (!in.Done()) return std::nullopt;
  return hello;
}

std::string EncodeNodeInfo(const NodeInfo& info) {
  return Writer{}
      .Number(info.Node, 2)
      .Number(info.Pid, 8)
      .Text(info.Name)
      .Text(info.Alias)
      .Number(info.MinutesLeft, 4)
      .Number(info.Since, 8)
      .Number(info.Watchers, 2)
      .Take();
}

std::optional<NodeInfo> DecodeNodeInfo(std::string_view payload) {
  Reader in(payload);
  NodeInfo info;
  info.Node = static_cast<int>(in.Number(2));
  info.Pid = in.Number(8);
  info.Name = in.Text();
  info.Alias = in.Text();
  // Back through 32 bits to restore the sign: FF FF FF FD reads as 4294967293 and becomes -3.
  info.MinutesLeft = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Number(4)));
  info.Since = in.Number(8);
  info.Watchers = static_cast<int>(in.Number(2));
  if (!in.Done()) return std::nullopt;
  return info;
}

std::string EncodeEnd(const CallEnd& end) {
  return Writer{}.Number(static_cast<int>(end.Reason), 1).Number(end.ErrorNumber, 2).Take();
}

std::optional<CallEnd> DecodeEnd(std::string_view payload) {
  Reader in(payload);
  auto reason = in.Number(1);
  auto error = in.Number(2);
  // Checked before the cast to the enum. This relies on kStartupError being the highest reason;
  // the number is unsigned, so there is no lower bound to test.
  if (!in.Done() || reason > static_cast<int>(EndReason::kStartupError)) return std::nullopt;
  return CallEnd{static_cast<EndReason>(reason), static_cast<int>(error)};
}

// The inner increment steps over the scan code, so a scan code of 0 does not begin another key: 0
// 0 is one whole key, while x 0 ends too early.
bool ValidKeys(std::string_view payload) {
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == 0 && ++i == payload.size()) return false;
  }
  return true;
}

}  // namespace platform::watch
