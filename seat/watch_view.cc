/*
 * Folds a door's messages, one per call, into the caller's ViewState; once Over is set, later
 * messages change nothing, so the first ending stands.
 */
#include "seat/watch_view.h"

namespace seat {

namespace watch = platform::watch;

void TakeFromDoor(const watch::Message& message, ViewState* view) {
  if (view->Over) return;
  switch (message.Type) {
    case watch::Kind::kFrame:
      if (!watch::ApplyFrame(message.Payload, &view->Screen)) {
        view->Over = Outcome::kBad;
        return;
      }
      view->Framed = view->Changed = true;
      return;
    case watch::Kind::kBell:
      ++view->Bells;
      return;
    case watch::Kind::kNodeInfo:
      // Info that does not decode leaves the last good one in place, and the view goes on.
      if (auto info = watch::DecodeNodeInfo(message.Payload)) view->Info = info;
      return;
    case watch::Kind::kEnd:
      view->Over = Outcome::kEnded;
      // An end that does not decode still ends the view, with a default CallEnd.
      view->End = watch::DecodeEnd(message.Payload).value_or(platform::CallEnd{});
      return;
    case watch::Kind::kRefused:
      view->Over = Outcome::kRefused;
      view->Refusal = message.Payload;
      return;
    default:
      return;  // a hello again: nothing to do
  }
}

}  // namespace seat
