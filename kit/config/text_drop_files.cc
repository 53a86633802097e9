#include "kit/config/text_drop_files.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/drop_file_loader.h"
#include "kit/config/text_to_number.h"
#include "kit/config/door_settings.h"
#include "platform/env.h"
#include "platform/text_file.h"

namespace kit {
namespace {

// Lines 1 to the last one a reader uses; a line past the end of the file
// reads as an empty text.
class DropLines {
 public:
  explicit DropLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  const std::string& operator[](int n) const { return lines_.at(static_cast<std::size_t>(n - 1)); }

 private:
  std::vector<std::string> lines_;
};

// Writes the progress line (when there is one), opens the file or ends the
// program with `failure`, and reads its first `count` lines.
DropLines ReadDropLines(const DoorSettings& door, std::string_view name, std::string_view progress, std::string_view failure,
                        int count) {
  if (!progress.empty()) {
    platform::Screen().WriteLine(progress);
    platform::TheConsole().Present();
  }
  platform::TextReader reader;
  if (int status = reader.Open(DropFileName(door, name)); status != platform::kIoOk) {
    DropFileFatal(door, failure, MissingDropFile(DropFileName(door, name), status));
  }
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) lines.push_back(platform::ReadLineOrHalt(reader));
  return DropLines(std::move(lines));
}

std::int16_t Number16(std::string_view text) { return static_cast<std::int16_t>(TextToNumber(text)); }
std::uint8_t Number8(std::string_view text) { return static_cast<std::uint8_t>(TextToNumber(text)); }

// The fourth character read as a number on its own ('COM2' gives 2).
std::uint8_t FourthCharacter(std::string_view line) {
  if (line.size() < 4 || line[3] < '0' || line[3] > '9') return 0;
  return static_cast<std::uint8_t>(line[3] - '0');
}

std::string_view TrimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The node a drop file names, blanks at either end ignored: the BBS knows
// which node the caller is on, so two callers at once are two nodes. "/N"
// on the command line wins.
void TakeNode(DoorSettings& door, std::string_view line) {
  if (!door.Switches.NodeGiven) door.Caller.NodeNumber = Number8(TrimBlanks(line));
}

void TakeName(DoorSettings& door, std::string_view text) {
  auto names = SplitName(text);
  door.Caller.FirstName = names.First;
  door.Caller.LastName = names.Last;
}

// DORINFO line 5: the rate is the text before "BAUD" without the one
// character just before it ('19200 BAUD,N,8,1', 'LOCAL BAUD'). BBSes of
// today write the rate alone ('57600'): without "BAUD", a line that begins
// with a number is that rate, so that such a call is not taken for a local
// one ('0' and 'LOCAL' still are).
void TakeDorinfoRate(DoorSettings& door, std::string_view file, std::string_view line) {
  std::string upper = UpperCase(line);
  std::size_t at = upper.find("BAUD");
  std::string rate;
  if (at == std::string::npos) {
    std::string_view text = upper;
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    rate = text.substr(0, std::min(text.find_first_not_of("0123456789"), text.size()));
  } else if (at != 0) {
    rate = upper.substr(0, at - 1);
  }
  if (!rate.empty() && rate.front() == ' ') rate.erase(0, 1);
  door.Caller.BaudRate = TextToNumber(rate);
  if (rate == "LOCA" || rate == "LOCAL" || door.Caller.BaudRate == 0) MarkLocal(door, std::string(file) + " line 5", line);
}

// CHAIN.TXT line 16: the seconds left as a whole number, WWIV 4 with a
// fraction ('   6734.67'), most other BBSes without ('5400'). The fraction is
// dropped and the minutes are not cut to 16 bits first.
std::int16_t ChainTxtMinutes(std::string_view line) {
  std::string_view text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
  std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (!std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; })) return 0;
    text = text.substr(0, dot);
  }
  std::int32_t seconds = TextToNumber(text);
  if (seconds <= 0) return 0;
  return static_cast<std::int16_t>(std::min<std::int32_t>(seconds / 60, INT16_MAX));
}

// DOOR32.SYS line 10: the emulation as a number, or as a word as some
// BBSes write it. Avatar and "max graphics" get ANSI, what the door speaks.
struct Emulation {
  std::string_view Word;  // empty: no word for it
  std::int32_t Number;
  std::uint8_t Graphics;
};
constexpr std::array kEmulations{
    Emulation{.Word = "ASCII", .Number = 0, .Graphics = 1},
    Emulation{.Word = "ANSI", .Number = 1, .Graphics = 3},
    Emulation{.Word = "AVATAR", .Number = 2, .Graphics = 3},
    Emulation{.Word = "RIP", .Number = 3, .Graphics = 5},
    Emulation{.Word = "", .Number = 4, .Graphics = 3},
};

// A text that is a whole number, blanks at either end ignored; nothing for
// any other text, so that a blank line never passes for 0.
std::optional<std::int32_t> WholeNumber(std::string_view line) {
  std::string_view text = TrimBlanks(line);
  std::int32_t number = TextToNumber(text);
  if (number == 0 && (text.empty() || text.find_first_not_of('0') != std::string_view::npos)) return std::nullopt;
  return number;
}

std::uint8_t Door32Graphics(std::string_view line) {
  auto number = WholeNumber(line);
  std::string word = UpperCase(TrimBlanks(line));
  auto it = std::ranges::find_if(kEmulations, [&](const Emulation& e) {
    return number ? e.Number == *number : !word.empty() && word == e.Word;
  });
  return it == kEmulations.end() ? 1 : it->Graphics;
}

}  // namespace

void ReadDorinfo(DoorSettings& door) {
  if (door.Config.DropFileKind == kDropQuick) door.Config.Color1 = true;
  const std::string node = NumberToText(door.Caller.NodeNumber);
  auto line = ReadDropLines(door, "DORINFO" + node + ".DEF", "", "Can't open DORINFO" + node + ".DEF", 12);
  door.Caller.LocalMode = false;
  const std::string file = "DORINFO" + node + ".DEF";
  door.Caller.ComPort = FourthCharacter(line[4]);
  if (door.Caller.ComPort == 0) MarkLocal(door, file + " line 4", line[4]);
  TakeDorinfoRate(door, file, line[5]);
  door.Caller.FirstName = line[7];
  door.Caller.LastName = line[8];
  // Counted in 8 bits, so a huge number wraps instead of overflowing.
  door.Caller.GraphicsMode = static_cast<std::uint8_t>(static_cast<std::uint32_t>(TextToNumber(TrimBlanks(line[10]))) + 1 +
                                                (door.Config.Color1 ? 1u : 0u));
  door.Caller.SecurityLevel = Number16(TrimBlanks(line[11]));
  door.Caller.MinutesAllowed = Number16(TrimBlanks(line[12]));
  door.Caller.FirstName = UpperCase(door.Caller.FirstName);
  door.Caller.LastName = UpperCase(door.Caller.LastName);
}

void ReadInfoBbs(DoorSettings& door) {
  auto line = ReadDropLines(door, "info.bbs", "Opening file \"info.bbs\"", "Error in opening \"info.bbs\"", 9);
  TakeName(door, line[1]);
  door.Caller.BaudRate = TextToNumber(line[2]);
  door.Caller.ComPort = Number8(line[3]);
  door.Caller.SecurityLevel = Number16(line[4]);
  door.Caller.LocalMode = false;
  if (UpperCase(line[5]) == "TRUE") MarkLocal(door, "INFO.BBS line 5", line[5]);
  door.Caller.MinutesAllowed = Number16(line[7]);
  door.Caller.GraphicsMode = line[8] == "TRUE" ? 3 : 1;
}

void ReadChainTxt(DoorSettings& door) {
  // Line 32, the node, is in the files of WWIV 4.30 and later.
  auto line = ReadDropLines(door, "chain.txt", "Opening file \"Chain.txt\"", "Error in opening \"Chain.txt\"", 32);
  TakeName(door, line[2]);
  door.Caller.SecurityLevel = Number16(line[11]);
  door.Caller.GraphicsMode = line[14] == "0" ? 1 : 3;
  door.Caller.LocalMode = false;
  if (line[15] == "0") MarkLocal(door, "CHAIN.TXT line 15", line[15]);
  door.Caller.MinutesAllowed = ChainTxtMinutes(line[16]);
  door.Caller.BaudRate = TextToNumber(line[20]);
  door.Caller.ComPort = Number8(line[21]);
  door.Config.BBSName = line[22];
  auto sysop = SplitName(line[23]);
  door.Config.SysopFirstName = sysop.First;
  door.Config.SysopLastName = sysop.Last;
  TakeNode(door, line[32]);
}

void ReadCallinfoBbs(DoorSettings& door) {
  auto line = ReadDropLines(door, "callinfo.bbs", "Opening file \"Callinfo.bbs\".",
                            "Error in opening \"Callinfo.bbs\"", 31);
  TakeName(door, line[1]);
  door.Caller.SecurityLevel = Number16(line[4]);
  door.Caller.MinutesAllowed = Number16(line[5]);
  door.Caller.GraphicsMode = UpperCase(line[6]) == "COLOR" ? 3 : 1;
  door.Caller.LocalMode = false;
  if (UpperCase(line[28]) != "REMOTE") MarkLocal(door, "CALLINFO.BBS line 28", line[28]);
  door.Caller.ComPort = FourthCharacter(line[29]);
  door.Caller.BaudRate = TextToNumber(line[31]);
}

void ReadDoorSys(DoorSettings& door) {
  auto line = ReadDropLines(door, "DOOR.SYS", "Opening \"DOOR.SYS\".", "Cannot load DOOR.SYS", 20);
  // 'COM1:' loses "COM", then the character after the digit.
  std::string port = line[1].substr(std::min<std::size_t>(3, line[1].size()));
  if (port.size() >= 2) port.erase(1, 1);
  door.Caller.ComPort = Number8(port);
  door.Caller.LocalMode = false;
  if (door.Caller.ComPort == 0) MarkLocal(door, "DOOR.SYS line 1", line[1]);
  TakeNode(door, line[4]);
  door.Caller.BaudRate = TextToNumber(line[5]);
  TakeName(door, UpperCase(line[10]));
  door.Caller.SecurityLevel = Number16(line[15]);
  door.Caller.MinutesAllowed = Number16(line[19]);
  door.Caller.GraphicsMode = line[20] == "GR" ? 3 : line[20] == "RIP" ? 5 : 1;
}

void ReadSfdoorsDat(DoorSettings& door) {
  auto line = ReadDropLines(door, "SFDOORS.DAT", "Opening \"SFDOORS.DAT\".", "Cannot load SFDOORS.DAT", 11);
  TakeName(door, UpperCase(line[2]));
  door.Caller.BaudRate = TextToNumber(line[5]);
  door.Caller.ComPort = Number8(line[6]);
  door.Caller.LocalMode = false;
  if (door.Caller.BaudRate == 0) MarkLocal(door, "SFDOORS.DAT line 5", line[5]);
  if (door.Caller.ComPort == 0) MarkLocal(door, "SFDOORS.DAT line 6", line[6]);
  door.Caller.MinutesAllowed = Number16(line[7]);
  door.Caller.GraphicsMode = UpperCase(line[10]) == "TRUE" ? 3 : 1;
  door.Caller.SecurityLevel = Number16(line[11]);
}

void ReadJumperDat(DoorSettings& door) {
  door.Caller.LocalMode = false;
  door.Caller.SecurityLevel = 0;  // the file has none
  auto line = ReadDropLines(door, "JUMPER.DAT", "Opening JUMPER.DAT", "Cannot open JUMPER.DAT", 16);
  door.Caller.FirstName = line[5];
  door.Caller.LastName = line[6];
  door.Caller.MinutesAllowed = Number16(line[8]);
  door.Caller.ComPort = Number8(line[9]);
  if (door.Caller.ComPort == 0) MarkLocal(door, "JUMPER.DAT line 9", line[9]);
  door.Caller.BaudRate = TextToNumber(line[10]);
  if (door.Caller.BaudRate == 0) MarkLocal(door, "JUMPER.DAT line 10", line[10]);
  door.Caller.GraphicsMode = 1;
  if (line[15] == "TRUE" && line[16] == "FALSE") door.Caller.GraphicsMode = 2;
  if (line[16] == "TRUE") door.Caller.GraphicsMode = 3;
}

void ReadTribbsSys(DoorSettings& door) {
  door.Caller.LocalMode = false;
  door.Caller.SecurityLevel = 0;  // the file's level is not taken
  auto line = ReadDropLines(door, "TRIBBS.SYS", "Opening TRIBBS.SYS", "Cannot open TRIBBS.SYS", 14);
  TakeName(door, UpperCase(line[2]));
  door.Caller.GraphicsMode = line[6] == "Y" ? 3 : 1;
  door.Caller.MinutesAllowed = Number16(line[7]);
  if (!door.Switches.NodeGiven) door.Caller.NodeNumber = Number8(line[11]);
  door.Caller.ComPort = Number8(line[12]);
  if (door.Caller.ComPort == 0) MarkLocal(door, "TRIBBS.SYS line 12", line[12]);
  // Line 13 only tells a local call; the port is opened at line 14's rate.
  door.Caller.BaudRate = TextToNumber(line[13]);
  if (door.Caller.BaudRate == 0) MarkLocal(door, "TRIBBS.SYS line 13", line[13]);
  door.Caller.BaudRate = TextToNumber(line[14]);
  door.Config.LockedBaud = door.Caller.BaudRate;
  if (door.Caller.BaudRate == 0) MarkLocal(door, "TRIBBS.SYS line 14", line[14]);
}

void ReadDoor32Sys(DoorSettings& door) {
  auto line = ReadDropLines(door, "door32.sys", "Opening \"DOOR32.SYS\".", "Cannot load DOOR32.SYS", 11);
  std::int32_t comm_type = TextToNumber(TrimBlanks(line[1]));
  door.Caller.BaudRate = TextToNumber(TrimBlanks(line[3]));
  TakeName(door, line[6]);
  door.Caller.SecurityLevel = Number16(TrimBlanks(line[8]));
  door.Caller.MinutesAllowed = Number16(TrimBlanks(line[9]));
  door.Caller.GraphicsMode = Door32Graphics(line[10]);
  TakeNode(door, line[11]);

  // Some BBSes write comm type 0 for a caller on the door's stdin and
  // stdout; the sysop says so by naming the line.
  auto& ports = platform::ThePorts();
  bool sysop_line = ports.SysopNamed(1);
  door.Caller.LocalMode = false;
  if (comm_type == 0 && !sysop_line) return MarkLocal(door, "DOOR32.SYS line 1", line[1]);
  door.Caller.ComPort = 1;
  if (sysop_line) return;
  auto handle = WholeNumber(line[2]);
  // Shown whole: a number cut short would name another handle.
  std::string shown(TrimBlanks(line[2]));
  if (shown.empty()) shown = "\"\"";
  // Handles 1 and 2 are the door's own output and error, where the sysop's
  // screen may be: never the caller's line.
  // The log says which file: each node has its own.
  const std::string where = "line 2 of " + platform::TheFiles().FullName(DropFileName(door, "door32.sys"));
  if (handle && (*handle == 1 || *handle == 2)) {
    DropFileFatal(door, "DOOR32.SYS handle " + shown + " is the door's own output; set DOOR_COM1 to the caller's line",
                  where);
  }
  if (!handle || !ports.HandleOpen(*handle)) {
    DropFileFatal(door, "DOOR32.SYS handle " + shown + " is not open; set DOOR_COM1 to the caller's line", where);
  }
  ports.UseHandle(1, *handle);
}

}  // namespace kit
