// What passes between a running door and a sysop who watches its local
// screen from another terminal (vorbos --watch, vorbos --nodes): messages
// of a kind byte, a 16-bit length and a payload. Pure functions, bytes in
// and a value out, so that both sides and the tests share one definition.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen_grid.h"
#include "platform/seat.h"

namespace platform::watch {

constexpr std::uint8_t kVersion = 1;

// How long either side waits for the other's answer: a door for a new
// connection to attach or ask, a watcher for a door's whole answer.
constexpr int kAnswerMs = 2000;

enum class Kind : std::uint8_t {
  // From the door.
  kHello = 'H',    // who serves: version, node, pid, uid, since when
  kFrame = 'F',    // the rows of the screen that changed, and the cursor
  kBell = 'B',     // the local screen rang its bell
  kNodeInfo = 'I',  // who is on (the answer to kAsk)
  kEnd = 'E',      // how the call ended; the door closes after it
  kRefused = 'R',  // a text saying why; the door closes after it
  // From a watcher.
  kAttach = 'A',  // wants frames and may type
  kAsk = 'Q',     // wants kNodeInfo only
  kKeys = 'K',    // keys of the local keyboard: a byte, or 0 and a scan code
};

constexpr std::size_t kHeaderBytes = 3;

struct Message {
  Kind Type = Kind::kHello;
  std::string Payload;
};

enum class Parse {
  kNeedMore,  // not a whole message yet
  kMessage,   // one message taken from the front (`Used` bytes)
  kBad,       // not what the other side speaks: drop the connection
};

struct ParseResult {
  Parse Result = Parse::kNeedMore;
  std::size_t Used = 0;
  Message Taken;
};

std::string Encode(Kind type, std::string_view payload = {});

// The door reads what watchers send; a watcher reads what the door sends.
// Each side accepts only its peer's kinds, each within its size limit.
ParseResult ParseFromWatcher(std::string_view bytes);
ParseResult ParseFromDoor(std::string_view bytes);

// The screen as a watcher sees it: every cell and the cursor.
struct Snapshot {
  std::array<Cell, ScreenGrid::kColumns * ScreenGrid::kRows> Cells{};
  int CursorColumn = 1, CursorRow = 1;  // absolute
  std::uint8_t CursorStart = 6, CursorEnd = 7;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Snap(const ScreenGrid& grid);
// The rows of `now` that differ from `before` (all of them with no
// `before`) and the cursor; empty when nothing changed.
std::string EncodeFrame(const Snapshot& now, const Snapshot* before);
// False for a malformed frame; `view` is then left as it was.
bool ApplyFrame(std::string_view payload, Snapshot* view);
// Puts a snapshot into a grid, for drawing it with the console's means.
void LoadGrid(const Snapshot& view, ScreenGrid* grid);

struct Hello {
  int Version = kVersion;
  int Node = 0;
  std::int64_t Pid = 0;
  std::int64_t Uid = 0;
  std::int64_t Since = 0;  // seconds since the epoch: when the door started
  bool operator==(const Hello&) const = default;
};
std::string EncodeHello(const Hello& hello);
std::optional<Hello> DecodeHello(std::string_view payload);

// Who is on, for vorbos --nodes.
struct NodeInfo {
  int Node = 0;
  std::int64_t Pid = 0;
  std::string Name;   // code page 437, as the status line shows it
  std::string Alias;  // empty until the caller has one
  int MinutesLeft = 0;
  std::int64_t Since = 0;  // seconds since the epoch
  int Watchers = 0;
  bool operator==(const NodeInfo&) const = default;
};
std::string EncodeNodeInfo(const NodeInfo& info);
std::optional<NodeInfo> DecodeNodeInfo(std::string_view payload);

using platform::CallEnd;
using platform::EndReason;
std::string EncodeEnd(const CallEnd& end);
std::optional<CallEnd> DecodeEnd(std::string_view payload);

// Keys as the door's local keyboard gives them. A payload whose extended
// key lacks its scan code is malformed.
bool ValidKeys(std::string_view payload);

}  // namespace platform::watch
