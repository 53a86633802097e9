// VORBTRIM: keeps the last N messages of the message file "vorbos.dat" and
// drops the older ones. The sysop runs it in the door's directory, with the
// number to keep as the first argument; it talks to the local screen only.
#pragma once

namespace trim {

// The whole program, run under platform::RunProgram with its arguments.
void TrimMain();

}  // namespace trim
