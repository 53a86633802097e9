/*
 * Fills a DoorSettings record from the program's arguments and then from a file of keyword lines.
 * ReadDoorConfig resets the configuration, runs the arguments through kSwitches, opens the file
 * and hands each line to ApplyLine, which finds its first word in kKeywords and calls the effect
 * stored there. The file comes after the switches, so LOCKBAUD beats "/B" and COMPORT beats "/C";
 * "/L" is applied once more at the very end and beats BBSTYPE. A bad BBSTYPE or STATUS value ends
 * the program, while an unknown keyword only warns.
 */
#include "kit/config/control_file.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kit/config/startup_error.h"
#include "kit/config/text_to_number.h"
#include "kit/config/door_settings.h"
#include "platform/program.h"
#include "platform/text_file.h"

namespace kit {
namespace {

// Keyword values are cut to this many characters before they are used.
constexpr std::size_t kValueLimit = 80;

// Only ' ' is skipped, so a tab counts as text. The result is a view into `s` and lives no longer
// than the text behind it.
std::string_view SkipBlanks(std::string_view s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// The blank that ends the word stays in the result, so callers run SkipBlanks next. After the last
// word the result is empty, and it stays empty however often the pair is repeated.
std::string_view SkipWord(std::string_view s) {
  std::size_t i = s.find(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string Cut(std::string text) {
  if (text.size() > kValueLimit) text.resize(kValueLimit);
  return text;
}

// The words of one control-file line, as the keywords use them, and where
// the line stands, for the log when it is wrong.
struct ConfigLine {
  std::string Value;    // second word, upper case
  std::string Third;    // third word, upper case
  std::string Rest;     // everything after the keyword, own case
  std::string Keyword;  // upper case
  // Only a view of the name handed to ApplyLine, so a ConfigLine must not be kept beyond the
  // handling of its line.
  std::string_view File;
  int Number = 0;
};

std::string LinePlace(const ConfigLine& line) {
  return std::string(line.File) + " line " + std::to_string(line.Number);
}

// The screen shows only "Invalid parameter"; the log and stderr say which
// line, what it held and what it takes.
[[noreturn]] void InvalidParameterAt(const DoorSettings& door, const ConfigLine& line, std::string_view takes) {
  // Rest is used rather than Value because it keeps the case the sysop typed: "STATUS maybe" is
  // logged as such, not as "STATUS MAYBE".
  std::string held = line.Rest.empty() ? " without a value" : " " + line.Rest;
  InvalidParameter(door, LinePlace(line) + ": " + line.Keyword + held + "; it takes " + std::string(takes));
}

using Apply = void (*)(const ConfigLine&, DoorSettings&);

// Effect is a plain function pointer, which lets the table be constexpr; the lambdas in it can
// therefore capture nothing and get all they need from the two arguments.
struct Keyword {
  std::string_view Name;
  Apply Effect;
};

struct TypeWord {
  std::string_view Word;
  std::uint8_t Kind;
};

// The words must be upper case here, since they are compared with ConfigLine::Value, which
// LineWord has already turned to upper case. Two words may share a kind, as WC30 and DOORSYS do.
// The order is also the order of the list in the error text.
constexpr std::array kTypeWords{
    TypeWord{.Word = "LOCAL", .Kind = kDropLocal},
    TypeWord{.Word = "QUICK", .Kind = kDropQuick},
    TypeWord{.Word = "PCB12", .Kind = kDropPcb12},
    TypeWord{.Word = "WWIV", .Kind = kDropWwiv},
    TypeWord{.Word = "PCB15", .Kind = kDropPcb15},
    TypeWord{.Word = "RBBS", .Kind = kDropRbbs},
    TypeWord{.Word = "PHOENIX", .Kind = kDropPhoenix},
    TypeWord{.Word = "CALLINFO", .Kind = kDropCallinfo},
    TypeWord{.Word = "PCB14", .Kind = kDropPcb14},
    TypeWord{.Word = "WC30", .Kind = kDropDoorSys},
    TypeWord{.Word = "DOORSYS", .Kind = kDropDoorSys},
    TypeWord{.Word = "SPITFIRE", .Kind = kDropSpitfire},
    TypeWord{.Word = "2AM", .Kind = kDrop2am},
    TypeWord{.Word = "TRIBBS", .Kind = kDropTribbs},
    TypeWord{.Word = "DOOR32", .Kind = kDropDoor32},
};

std::string TypeWordList() {
  std::string list;
  for (const auto& type : kTypeWords) list += (list.empty() ? "" : ", ") + std::string(type.Word);
  return list;
}

void SetBbsType(const ConfigLine& line, DoorSettings& door) {
  auto it = std::ranges::find(kTypeWords, line.Value, &TypeWord::Word);
  // InvalidParameterAt does not return, so `it` points at an entry on the line below.
  if (it == kTypeWords.end()) InvalidParameterAt(door, line, "one of " + TypeWordList());
  door.Config.DropFileKind = it->Kind;
}

void SetStatus(const ConfigLine& line, DoorSettings& door) {
  // Only the second word is looked at, so "STATUS on extra" switches the line on.
  if (line.Value == "ON") {
    door.Config.StatusLineOn = true;
  } else if (line.Value == "OFF") {
    door.Config.StatusLineOn = false;
  } else {
    InvalidParameterAt(door, line, "ON or OFF");
  }
}

// PORTn: the address is hexadecimal without a "$" of its own.
template <int N>
void SetPort(const ConfigLine& line, DoorSettings& door) {
  // N counts from 1 and the array from 0, so PORT2 fills Ports[1]. "PORT2 2e8 5" has Value "2E8",
  // which becomes "$2E8" and so 0x2E8, and Third "5" for the interrupt. Both fields are written
  // each time, so an absent word replaces the value that stood there.
  door.Ports[N - 1].Base = static_cast<std::uint16_t>(TextToNumber("$" + line.Value));
  door.Ports[N - 1].Irq = static_cast<std::uint8_t>(TextToNumber(line.Third));
}

// The keyword must match as a whole, so COLOR and COLOR1 are separate entries. Texts are taken
// from Rest, in their own case and with inner blanks; numbers come from Value, so later words are
// ignored. When a keyword is repeated, the last line wins. The casts keep only the low bits:
// MAXTIME 70000 is stored as 70000 - 65536 = 4464.
constexpr std::array kKeywords{
    Keyword{.Name = "SYSOPFIRST", .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.SysopFirstName = l.Rest; }},
    Keyword{.Name = "SYSOPLAST", .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.SysopLastName = l.Rest; }},
    Keyword{.Name = "BBSNAME", .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.BBSName = l.Rest; }},
    Keyword{.Name = "BBSTYPE", .Effect = SetBbsType},
    Keyword{.Name = "STATUS", .Effect = SetStatus},
    Keyword{.Name = "FOSSIL", .Effect = [](const ConfigLine&, DoorSettings& door) { door.Config.UseFossil = true; }},
    Keyword{.Name = "XFOSSIL",
            .Effect =
                [](const ConfigLine&, DoorSettings& door) {
                  door.Config.UseFossil = true;
                  door.Config.ExtendedFossil = true;
                }},
    Keyword{.Name = "LOCKBAUD", .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.LockedBaud = TextToNumber(l.Value); }},
    Keyword{.Name = "PORT1", .Effect = SetPort<1>},
    Keyword{.Name = "PORT2", .Effect = SetPort<2>},
    Keyword{.Name = "PORT3", .Effect = SetPort<3>},
    Keyword{.Name = "PORT4", .Effect = SetPort<4>},
    Keyword{.Name = "STATFORE",
            .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.StatusFore = static_cast<std::uint8_t>(TextToNumber(l.Value)); }},
    Keyword{.Name = "STATBACK",
            .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.StatusBack = static_cast<std::uint8_t>(TextToNumber(l.Value)); }},
    Keyword{.Name = "MAXTIME",
            .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.MaxMinutes = static_cast<std::uint16_t>(TextToNumber(l.Value)); }},
    Keyword{.Name = "COLOR", .Effect = [](const ConfigLine&, DoorSettings& door) { door.Config.LocalColor = true; }},
    Keyword{.Name = "MONO", .Effect = [](const ConfigLine&, DoorSettings& door) { door.Config.LocalColor = false; }},
    Keyword{.Name = "COLOR1", .Effect = [](const ConfigLine&, DoorSettings& door) { door.Config.Color1 = true; }},
    Keyword{.Name = "COMPORT",
            .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Caller.ComPort = static_cast<std::uint8_t>(TextToNumber(l.Value)); }},
    Keyword{.Name = "PAUSECODE", .Effect = [](const ConfigLine& l, DoorSettings& door) { door.Config.PauseCode = l.Rest; }},
};

// Edits that turn one word into the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` carries the previous round's value for j - 1, which row[j - 1] no longer holds
    // once it is overwritten; `above` saves the next one before row[j] changes.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// An unknown keyword changes nothing, as before; the sysop hears of it,
// since a typo such as STAUTS silently leaves a setting at its default.
void WarnUnknownKeyword(const DoorSettings& door, const ConfigLine& line, std::string_view as_typed) {
  std::string text = LinePlace(line) + ": unknown keyword " + std::string(as_typed);
  const Keyword* closest = nullptr;
  std::size_t best = 3;  // two edits at most count as a typo
  for (const auto& keyword : kKeywords) {
    // The distance is at least the difference in length: a word that far
    // off in length is no typo of this keyword, whatever it holds.
    const std::size_t a = line.Keyword.size(), b = keyword.Name.size();
    // The sizes are unsigned, so the smaller is taken from the larger; the other way round the
    // difference would wrap to a huge number.
    if ((a > b ? a - b : b - a) >= best) continue;
    std::size_t d = EditDistance(line.Keyword, keyword.Name);
    // The strict comparison leaves a tie with the earlier table entry: COLOR2 is one edit from
    // both COLOR and COLOR1, and COLOR is named.
    if (d < best) {
      best = d;
      closest = &keyword;
    }
  }
  // The tab and ";" cases come before the suggestion because such words often lie close to a
  // keyword: "MONO" with a tab behind it is one edit from MONO, but naming MONO would not show the
  // sysop what is wrong.
  if (line.Keyword.find('\t') != std::string::npos) {
    text += " (words are separated by blanks; a tab is part of a word)";
  } else if (line.Keyword.starts_with(";")) {
    text += " (a comment has its \";\" in the first or second column)";
  } else if (closest && line.Keyword.size() > 3) {
    // Words of up to three letters get no suggestion, as two edits change most of them: FOO is
    // only two edits from MONO.
    text += " (" + std::string(closest->Name) + "?)";
  }
  WarnSysop(door, text + ", the line has no effect");
}

void ApplyLine(std::string_view text, std::string_view file, int number, DoorSettings& door) {
  // This is where comments are dropped; LineWord and LineRest would split them like any other
  // line.
  if (CountWords(text) == 0) return;
  // The words are split from the full text first and cut afterwards, so a long word cannot push
  // part of itself into the next one.
  ConfigLine line{.Value = Cut(LineWord(text, 2)),
                  .Third = Cut(LineWord(text, 3)),
                  .Rest = Cut(LineRest(text)),
                  .Keyword = Cut(LineWord(text, 1)),
                  .File = file,
                  .Number = number};
  auto it = std::ranges::find(kKeywords, std::string_view(line.Keyword), &Keyword::Name);
  if (it == kKeywords.end()) {
    // The warning quotes the word in the case it was typed, which Keyword has lost. CountWords
    // found a word, so there is a character that is not a blank and the position is valid.
    std::string_view typed = text.substr(text.find_first_not_of(' '));
    WarnUnknownKeyword(door, line, Cut(std::string(typed.substr(0, typed.find(' ')))));
    return;
  }
  it->Effect(line, door);
}

// `value` is whatever follows the letter directly, already in upper case: "/N4" gives "4", and
// "/L" gives an empty value.
struct Switch {
  char Letter;
  void (*Effect)(std::string_view value, DoorSettings& door);
};

// ParseCommandLine and UnknownArgument both search this table, so an entry is needed even for a
// switch that does nothing: without 'E', "/E" would be refused as unknown.
constexpr std::array kSwitches{
    Switch{.Letter = 'B', .Effect = [](std::string_view v, DoorSettings& door) { door.Config.LockedBaud = TextToNumber(v); }},
    Switch{.Letter = 'C', .Effect = [](std::string_view v, DoorSettings& door) { door.Caller.ComPort = static_cast<std::uint8_t>(TextToNumber(v)); }},
    Switch{.Letter = 'E', .Effect = [](std::string_view, DoorSettings&) {}},
    Switch{.Letter = 'L', .Effect = [](std::string_view, DoorSettings& door) { door.Switches.ForceLocal = true; }},
    Switch{.Letter = 'M', .Effect = [](std::string_view v, DoorSettings& door) { door.Switches.CtlNameSuffix = v; }},
    Switch{.Letter = 'N',
           .Effect =
               [](std::string_view v, DoorSettings& door) {
                 door.Caller.NodeNumber = static_cast<std::uint8_t>(TextToNumber(v));
                 door.Switches.NodeGiven = true;
               }},
    Switch{.Letter = 'P',
           .Effect =
               [](std::string_view v, DoorSettings& door) {
                 std::string path(v);
                 // The stored path ends in a backslash, so a file name can be put straight behind
                 // it: "/PC:\DOOR" gives "C:\DOOR\".
                 if (path.empty() || path.back() != '\\') path += '\\';
                 door.Switches.DropFilePath = path;
               }},
    Switch{.Letter = 'R', .Effect = [](std::string_view, DoorSettings& door) { door.Config.RipSwitch = 4; }},
    Switch{.Letter = 'V', .Effect = [](std::string_view, DoorSettings& door) { door.Config.LocalScreenOff = true; }},
    Switch{.Letter = 'W', .Effect = [](std::string_view, DoorSettings& door) { door.Config.UseMultiplexIdle = true; }},
};

constexpr std::string_view kFallbackName = "kestrix.ctl";

// Where a control file was looked for and why it did not open.
std::string TriedFile(std::string_view name, int status) {
  return platform::TheFiles().FullName(name) + ": " + std::string(platform::IoErrorText(status));
}

}  // namespace

int CountWords(std::string_view line) {
  // The second column is tested whatever stands in the first, so "a;b c" counts as a comment too.
  // Lines with more than three words still give 3.
  if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) return 0;
  int words = 0;
  for (int n = 1; n <= 3; ++n) {
    if (!LineWord(line, n).empty()) ++words;
  }
  return words;
}

std::string LineWord(std::string_view line, int n) {
  std::string_view s = SkipBlanks(line);
  // `n` counts from 1. For word 2 of "port2 2e8 5" one round leaves "2e8 5", and the cut at the
  // next blank gives "2E8".
  for (int k = 1; k < n; ++k) s = SkipBlanks(SkipWord(s));
  return UpperCase(s.substr(0, s.find(' ')));
}

std::string LineRest(std::string_view line) {
  std::string_view rest = SkipBlanks(SkipWord(SkipBlanks(line)));
  // For an empty rest find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty
  // as well.
  rest = rest.substr(0, rest.find_last_not_of(' ') + 1);
  return std::string(rest);
}

void AddNameSuffix(const DoorSettings& door, std::string& name) {
  std::string_view full = std::string_view(name).substr(0, 79);
  // The platform takes "/" as well as "\" between directories.
  std::size_t cut = full.find_last_of("\\:/");
  std::size_t file_start = cut == std::string_view::npos ? 0 : cut + 1;
  // The limits of 67 for the directory, 8 for the base and 4 for the extension with its dot add up
  // to the 79 characters kept above; the suffix comes on top of them.
  std::string_view dir = full.substr(0, std::min<std::size_t>(file_start, 67));
  std::string_view file = full.substr(file_start);
  // The dot is looked for only behind the directory, so a dot in a directory's name is not taken
  // for the start of the extension. Without a dot, npos loses to 8 in the next line and `ext`
  // stays empty.
  std::size_t dot = file.rfind('.');
  std::string_view base = file.substr(0, std::min<std::size_t>(dot, 8));
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot, 4);
  // The pieces are views into `name`, so the new text must be complete before it is assigned. With
  // the suffix "2", "VORBOS.CTL" becomes "VORBOS2.CTL".
  name = std::string(dir) + std::string(base) + door.Switches.CtlNameSuffix.str() + std::string(ext);
}

void ParseCommandLine(DoorSettings& door) {
  door.Switches = CommandLineSwitches{};
  for (const std::string& arg : platform::ProgramArgs()) {
    std::string upper = UpperCase(arg);
    // The length is tested first because upper[1] is read below. Unknown letters are passed over
    // in silence here; UnknownArgument is what reports them.
    if (upper.size() < 2 || upper[0] != '/') continue;
    auto it = std::ranges::find(kSwitches, upper[1], &Switch::Letter);
    if (it != kSwitches.end()) it->Effect(std::string_view(upper).substr(2), door);
  }
}

std::optional<std::string> UnknownArgument(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() < 2) continue;
    if (arg[0] == '-') return arg;
    if (arg[0] == '/' && std::ranges::find(kSwitches, UpperCase(arg.substr(1, 1))[0], &Switch::Letter) == kSwitches.end()) {
      return arg;
    }
  }
  return std::nullopt;
}

void ConfigError(const DoorSettings& door, std::string_view message, std::string_view detail) {
  ShowStartupError(door, message, detail);
}

void InvalidParameter(const DoorSettings& door, std::string_view detail) {
  ConfigError(door, "Invalid parameter", detail);
  // ConfigError returns after its display, so it is this call that keeps the [[noreturn]] promise
  // callers such as SetBbsType rely on.
  platform::EndProgram(0);
}

void ReadDoorConfig(std::string_view name, DoorSettings& door) {
  // The reset has to come before the switches, because "/B", "/R", "/V" and "/W" write into Config
  // and would be wiped by a later one.
  door.Config = DoorConfig{};  // the caller's port and node stay
  ParseCommandLine(door);
  std::string file(name.substr(0, 255));
  // Needs the "/M" value that ParseCommandLine has just stored.
  AddNameSuffix(door, file);

  platform::TextReader reader;
  int named = reader.Open(file);
  if (named != platform::kIoOk) {
    // The fallback name is opened as it stands, without the suffix. The first status is kept in
    // `named`, so the error can give the reason for both names.
    int fallback = reader.Open(kFallbackName);
    if (fallback != platform::kIoOk) {
      ConfigError(door, "Configuration file, " + file + ", is missing!",
                  "tried " + TriedFile(file, named) + "; " + TriedFile(kFallbackName, fallback));
      platform::EndProgram(0);
    }
  }
  // Blank and comment lines are counted too, so the number in a message is the one an editor
  // shows. reader.Name() follows the file really opened, so lines of the fallback are logged under
  // its own name.
  for (int number = 1; !reader.AtEnd(); ++number) {
    ApplyLine(platform::ReadLineOrHalt(reader), reader.Name(), number, door);
  }
  platform::CheckIo(reader.Error(), reader.Name());
  reader.Close();

  // Has to follow the loop, since a BBSTYPE line would otherwise replace the forced kind.
  if (door.Switches.ForceLocal) door.Config.DropFileKind = kDropLocal;
}

}  // namespace kit
