/*
 * Turns whatever a BBS left behind about its caller into one settled caller record. LoadDropFile
 * looks the configured kind up in a table, lets the matching reader fill the shared DoorSettings,
 * and then applies the rules common to the kinds. The control file and the command line must have
 * been read before, because they supply the kind, the directory and the minutes limit. The readers
 * call back into the helpers here to build file names, to mark a call as local and to end the
 * program.
 */
#include "kit/config/drop_file_loader.h"

#include <algorithm>
#include <array>

#include "kit/config/local_logon.h"
#include "kit/config/pcboard_files.h"
#include "kit/config/startup_error.h"
#include "kit/config/text_drop_files.h"
#include "kit/config/text_to_number.h"
#include "kit/config/door_settings.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

struct Reader {
  std::uint8_t Kind;
  void (*Read)(DoorSettings& door);
};

// Kinds 3 and 7 share one reader, and so do 6 and 10; ReadPcboardNew looks at DropFileKind again
// to tell its two apart. A kind with no row is not an error: LoadDropFile then runs only the
// common steps.
constexpr std::array kReaders{
    Reader{.Kind = kDropLocal, .Read = LocalLogon},
    Reader{.Kind = kDropQuick, .Read = ReadDorinfo},
    Reader{.Kind = kDropPcb12, .Read = ReadPcboardOld},
    Reader{.Kind = kDropWwiv, .Read = ReadChainTxt},
    Reader{.Kind = kDropPcb15, .Read = ReadPcboardNew},
    Reader{.Kind = kDropRbbs, .Read = ReadDorinfo},
    Reader{.Kind = kDropPhoenix, .Read = ReadInfoBbs},
    Reader{.Kind = kDropCallinfo, .Read = ReadCallinfoBbs},
    Reader{.Kind = kDropPcb14, .Read = ReadPcboardNew},
    Reader{.Kind = kDropDoorSys, .Read = ReadDoorSys},
    Reader{.Kind = kDropSpitfire, .Read = ReadSfdoorsDat},
    Reader{.Kind = kDrop2am, .Read = ReadJumperDat},
    Reader{.Kind = kDropTribbs, .Read = ReadTribbsSys},
    Reader{.Kind = kDropDoor32, .Read = ReadDoor32Sys},
};

}  // namespace

void DropFileFatal(const DoorSettings& door, std::string_view message, std::string_view detail) {
  ShowStartupError(door, message, detail);
  // EndProgram must not return, as this function is declared noreturn and its callers go on as if
  // the failure were settled.
  platform::EndProgram(0);
}

std::string MissingDropFile(std::string_view name, int status) {
  std::string full = platform::TheFiles().FullName(name);
  // Either kind of slash ends the directory: a full name of "/bbs/door.sys" gives "looked in /bbs/
  // for door.sys".
  std::size_t slash = full.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "the door directory" : full.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
  return "looked in " + dir + " for " + file + " in any letter case: " +
         std::string(platform::IoErrorText(status));
}

std::string NumberToText(std::uint16_t number) { return std::to_string(number); }

SplitNames SplitName(std::string_view text) {
  SplitNames names;
  // Once set it stays set, so a leading blank sends the whole text to the last name.
  bool blank_seen = false;
  for (char c : text) {
    if (c == ' ') {
      blank_seen = true;
    } else {
      (blank_seen ? names.Last : names.First) += c;
    }
  }
  return names;
}

std::string DropFileName(const DoorSettings& door, std::string_view name) { return door.Switches.DropFilePath + name; }

void MarkLocal(DoorSettings& door, std::string_view where, std::string_view text) {
  door.Caller.LocalMode = true;
  if (door.Caller.LocalBecause.empty()) door.Caller.LocalBecause = std::string(where) + " (" + std::string(text) + ")";
}

void LoadDropFile(DoorSettings& door) {
  door.Caller.BaudRate = 0;
  // MarkLocal keeps the first reason it is given, so one left from an earlier load would hide the
  // new one.
  door.Caller.LocalBecause.clear();
  auto it = std::ranges::find(kReaders, door.Config.DropFileKind, &Reader::Kind);
  if (it != kReaders.end()) it->Read(door);
  // A local call is the sysop's, at the door's own screen and keyboard.
  // With no terminal there nobody can use it, and it would sit out the
  // whole time limit while the BBS waits; the local logon says so itself.
  if (door.Caller.LocalMode && door.Config.DropFileKind != kDropLocal && !platform::TheConsole().HasTerminal()) {
    // The reason is empty when LocalMode was set without MarkLocal.
    std::string because = door.Caller.LocalBecause.empty() ? "the drop file" : door.Caller.LocalBecause.str();
    DropFileFatal(door, because + " makes the call local, but the door has no terminal for the local screen",
                  "for a caller, the drop file must name the caller's port; for the sysop, start the door "
                  "in a terminal or name one with DOOR_LOCAL");
  }
  door.Caller.FirstName = UpperCase(door.Caller.FirstName);
  door.Caller.LastName = UpperCase(door.Caller.LastName);
  if (door.Caller.NodeNumber == 0) door.Caller.NodeNumber = 1;
  // Compared as 32-bit values: negative minutes stay as they are.
  if (static_cast<std::int32_t>(door.Caller.MinutesAllowed) > static_cast<std::int32_t>(door.Config.MaxMinutes)) {
    // The cast loses nothing: this branch is reached only when MaxMinutes is below a 16-bit signed
    // value.
    door.Caller.MinutesAllowed = static_cast<std::int16_t>(door.Config.MaxMinutes);
  }
}

}  // namespace kit
