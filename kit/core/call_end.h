// How the call ended: recorded on each way out (the door program's quit,
// carrier loss, the time limit, the sysop's eject), and read by the log and
// by anyone who shows the sysop the end of a call.
#pragma once

#include <string>

#include "kit/core/door_info.h"

namespace kit {

// Records how the call is ending; the first record stands (an eject whose
// goodbye meets a dropped carrier was an eject). The caller of this then
// ends the program.
void RecordCallEnd(CallEnd how);

// Ends the door after the carrier was lost: a note on the local screen, then
// exit code 0 back to the BBS.
[[noreturn]] void CarrierDropped();

// The record, complete once the program is ending (in the exit chain):
// when nothing else was recorded, a run-time error for a program ending
// with a DOS error number, a carrier loss for one ended by a termination
// request (SIGHUP, SIGTERM), a start-up error for one ending before the
// call began (a bad control file, no drop file, no line), and a quit for
// a door program that simply returned.
CallEnding HowCallEnded();

// The words for the sysop: "quit", "carrier lost", "time up", "ejected by
// the sysop", "run-time error 101", "start-up error"; empty while running.
std::string CallEndText(const CallEnding& end);

}  // namespace kit
