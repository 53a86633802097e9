// What a watcher makes of what its door sends, a message at a time: the
// door's screen as its frames draw it, who is on, the bells asked for and
// how the view ends. No terminal and no socket here: the watcher's loop
// draws and rings, and the fuzzer feeds it whatever it likes.
#pragma once

#include <optional>
#include <string>

#include "platform/seat.h"
#include "platform/watch_protocol.h"

namespace seat {

enum class Outcome {
  kEnded,     // the door said how the call ended
  kDetached,  // the sysop left
  kLost,      // the door hung up without a word
  kRefused,   // the door turned the watcher away
  kSilent,    // no frame came in time
  kBad,       // the door sent what no door sends
};

struct ViewState {
  platform::watch::Snapshot Screen;
  bool Framed = false;   // a frame has come
  bool Changed = false;  // the screen changed since the watcher last drew it
  int Bells = 0;         // bells asked for since the watcher last rang
  std::optional<platform::watch::NodeInfo> Info;
  std::optional<Outcome> Over;  // set once a message ends the view
  platform::CallEnd End;        // with kEnded
  std::string Refusal;          // with kRefused, as the door said it
};

// Takes one message from the door. A frame that does not fit the screen
// ends the view as kBad and leaves the screen as it was.
void TakeFromDoor(const platform::watch::Message& message, ViewState* view);

}  // namespace seat
