// The platform on Linux: real files in the door's directory, the system
// clock, the sysop's terminal, serial devices, sockets and stdio.
#pragma once

#include <functional>

namespace platform {

// Builds the Linux Env, installs it, runs `body` through RunProgram, gives
// the terminal back and prints what was kept for stderr. Returns the exit
// code for main.
int RunOnLinux(const std::function<void()>& body, int argc, char** argv);

}  // namespace platform
