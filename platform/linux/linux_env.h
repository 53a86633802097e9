// The platform on Linux: real files in the door's directory, the system
// clock, the sysop's terminal, serial devices, sockets and stdio.
#pragma once

#include <functional>
#include <string>

#include "platform/env.h"

namespace platform {

// Builds the Linux Env, installs it, runs `body` through RunProgram, gives
// the terminal back and prints what was kept for stderr. Returns the exit
// code for main. The terminal is given back on every way out, signals
// included; SIGHUP, SIGTERM and SIGINT raise TerminationRequested().
int RunOnLinux(const std::function<void()>& body, int argc, char** argv);

// The COM ports behind the Env (null: none). May be called before or while
// the program runs.
void SetLinuxSerialPorts(SerialPorts* ports);
// The FOSSIL driver beside the door (null: none loaded).
void SetLinuxFossil(Fossil* fossil);

// The caller's line now uses stdin/stdout: from here on they are never the
// sysop's terminal (given back first if they were).
void ReleaseStdioForCaller();

// The log file that DOOR_LOG names: "vorbos.log" in the door directory when
// it is unset or empty, none (an empty name) for "none".
std::string LogFileSetting(const char* door_log);

// How long an idle call waits for input at most: short enough that the
// status line and the time limit keep up, long enough that an idle door
// costs next to nothing.
inline constexpr int kIdleWaitMs = 50;

}  // namespace platform
