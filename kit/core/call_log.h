// The log's lines for the call itself: one when it begins, one when it ends.
#pragma once

namespace kit {

// Takes the caller's name for the call (and the alias kept from earlier
// calls, when the door program can tell it) and logs the call's start.
void LogCallStart();

// Logs how the call ended and the minutes it took; runs from the door's
// shut-down on every way out. A start-up error has its own line already;
// a run-time error before the call began is logged as a start-up error.
void LogCallEnd();

}  // namespace kit
