// The platform on Linux: real files in the door's directory, the system
// clock, the sysop's terminal, serial devices, sockets and stdio.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/env.h"

namespace platform {

// Builds the Linux Env from the settings in the environment, installs it,
// runs `body` through RunProgram, gives the terminal back and prints what
// was kept for stderr. Returns the exit code for main. The terminal is given
// back on every way out, signals included; SIGHUP, SIGTERM and SIGINT raise
// TerminationRequested(). The program has no COM ports and no FOSSIL.
int RunOnLinux(const std::function<void()>& body, int argc, char** argv);

// The same for the door: COM ports 1 to 4 as DOOR_COM1..DOOR_COM4 map them,
// and the FOSSIL driver over them.
int RunDoorOnLinux(const std::function<void()>& body, int argc, char** argv);

// How long an idle call waits for input at most: short enough that the
// status line and the time limit keep up, long enough that an idle door
// costs next to nothing.
inline constexpr int kIdleWaitMs = 50;

// How long giving up the time slice (outside the key wait) waits for input:
// not at all, a yield that is back at once when nothing else wants to run,
// unless the last slice ended at most 2 ms before (`now_ms` and `last_ms`,
// a monotonic count): a loop giving its slices up back to back, a send
// waiting for a full line to take more, then waits up to this long a turn
// instead of spinning.
inline constexpr int kBackToBackSliceMs = 5;
int TimeSliceWaitMs(std::uint64_t now_ms, std::uint64_t last_ms);

}  // namespace platform
