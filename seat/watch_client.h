// The sysop's side of watching, run in the door directory:
//
//   vorbos --nodes                 who is on which node, and how many watch
//   vorbos --watch [N] [--follow]  node N's local screen and keyboard here
//
// A watcher draws the door's 80x25 screen in its own terminal (the status
// row kept in view on a smaller one) and types on the door's local
// keyboard; Ctrl-] leaves the door running untouched.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace seat {

// The key that detaches a watcher: the door has no use for Ctrl-].
inline constexpr unsigned char kDetachKey = 0x1D;
inline constexpr const char* kDetachKeyName = "Ctrl-]";

// Runs the command when `args` (without the program name) are one of the
// above; nullopt when they are the door's own.
std::optional<int> RunSeatCommand(const std::vector<std::string>& args);

}  // namespace seat
