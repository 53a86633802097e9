// The fuzz targets: each takes one input of arbitrary bytes and runs one
// part of the door on it, on the in-memory platform. The fuzzers and the
// regression test call the same entries, so an input kept from a fuzzer run
// does in the test what it did there.
//
// An entry returns normally for every input it copes with (the program
// ending, or the scripted input running out, is such an end). A fault comes
// out as a crash, a sanitizer report or a FuzzCheckFailed exception.
#pragma once

#include <span>
#include <stdexcept>
#include <string_view>

#include "fuzz/fuzz_input.h"

namespace fuzz {

// Something that must hold after any input did not.
struct FuzzCheckFailed : std::logic_error {
  using std::logic_error::logic_error;
};

// Arguments (a chunk of lines), then the control file: the start-up from
// the command line and VORBOS.CTL on, with the local logon answered.
void ControlFile(Input data);
// The BBS type (a byte, taken modulo the number of types), the node number,
// then the drop file (for LOCAL: the keys typed at the logon).
void DropFile(Input data);
// Flags, the random seed, the caller's keys (a chunk), then vorbos.dat:
// the message listing, three times over.
void MessageListing(Input data);
// Flags (bit 4: the caller types UTF-8), the order of the reads, the sysop's
// keys (a chunk), then the caller's bytes: the key wait and line input until
// the bytes run out.
void CallerKeys(Input data);

// Flags, the caller's first and last name (chunks), the keys (a chunk),
// then user.dat: the alias look-up, then alias changes while keys are left.
void AliasLookUp(Input data);
// Flags (bit 2: the line is ":utf8"), the order of the reads, then the bytes
// of a raw telnet connection:
// the key wait and line input over the door's telnet line until the caller,
// having sent them all, hangs up.
void TelnetKeys(Input data);

// A time byte, user.dat and vorbos.dat (chunks), then the caller's bytes:
// the whole door for a remote caller, from the start-up to the end. Added
// messages must be whole records; nothing on file may change.
void DoorSession(Input data);

// The bytes a door sends a watcher, in reads of a chunk each: the
// watcher's parser and what it makes of each message (the screen, who is
// on, how the view ends), the frames drawn and the texts shown safe.
void WatchView(Input data);
// Rounds of a flag byte and a chunk a watcher sends: a door's watch server,
// the same for every input as for a whole call, takes them, draws, rings
// and lets time pass as the flags say. What it sends back must be what a
// door speaks, its holdings stay capped, and the watcher that hangs up is
// let go.
void WatchServerLoop(Input data);

struct Target {
  std::string_view Name;
  void (*Run)(Input data);
};

std::span<const Target> Targets();
// The target of that name, or null.
const Target* FindTarget(std::string_view name);

}  // namespace fuzz
