/*
 * Logs a person on at the door's own screen and keyboard and fills in the caller that a drop file
 * would otherwise supply. LocalLogon first makes sure a terminal is there, then takes the node,
 * draws the box and reads the name through a small line editor. It runs as one of LoadDropFile's
 * readers, so the node and minutes it leaves still pass through the common steps there.
 */
#include "kit/config/local_logon.h"

#include <string>

#include "kit/config/drop_file_loader.h"
#include "kit/config/text_to_number.h"
#include "kit/config/door_settings.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
// Many terminals send 127 for the Backspace key, so both codes erase.
constexpr std::uint8_t kDelete = 127;
constexpr std::size_t kMaxAnswer = 255;

std::uint8_t WaitLocalKey() {
  auto& console = platform::TheConsole();
  // Brings prompts and echoed characters onto the screen before the wait begins.
  console.Present();
  while (!console.KeyPressed()) platform::TheMachine().Idle(platform::IdleCall::kDosIdle, platform::IdleFor::kKey);
  return console.ReadKey();
}

// A line from the local keyboard only, echoed on the local screen; Backspace
// takes back the last character, extended keys are passed over.
std::string ReadLocalAnswer() {
  auto& screen = platform::Screen();
  std::string answer;
  for (;;) {
    std::uint8_t key = WaitLocalKey();
    if (key == kEnter) break;
    if (key == 0) {
      // An extended key comes as 0 and then a second code. Left unread, that code would count as
      // typing: cursor up, 0x48, would add an "H".
      if (platform::TheConsole().KeyPressed()) platform::TheConsole().ReadKey();
    } else if (key == kBackspace || key == kDelete) {
      // With nothing typed there is nothing to erase, and the ">" of the prompt stays.
      if (!answer.empty()) {
        answer.pop_back();
        screen.Write("\b \b");
      }
    } else if (key >= 32 && answer.size() < kMaxAnswer) {
      answer += static_cast<char>(key);
      screen.WriteChar(key);
    }
  }
  screen.WriteLine("");
  return answer;
}

}  // namespace

void LocalLogon(DoorSettings& door) {
  if (!platform::TheConsole().HasTerminal()) {
    DropFileFatal(door, "The local logon needs the sysop's keyboard, but no terminal is attached "
                  "(set BBSTYPE to the drop file of your BBS)");
  }
  const auto& args = platform::ProgramArgs();
  if (!args.empty()) {
    // The number is cut down to the node's 8 bits: 259 becomes 3, and 256 becomes 0, which
    // LoadDropFile turns into 1.
    auto node = static_cast<std::int16_t>(TextToNumber(args.front()));
    if (node > 0) door.Caller.NodeNumber = static_cast<std::uint8_t>(node);
  }
  // Set directly and not through MarkLocal, so that LocalBecause stays empty for a local logon.
  door.Caller.LocalMode = true;

  auto& screen = platform::Screen();
  const std::string rule(31, '\xC4');
  screen.WriteLine("");
  screen.WriteLine("\xDA" + rule + "\xBF");
  screen.WriteLine("\xB3" + std::string(10, ' ') + "Local Logon" + std::string(10, ' ') + "\xB3");
  screen.WriteLine("\xC0" + rule + "\xD9");
  screen.WriteLine("");
  screen.WriteLine("Please enter your name below (or leave blank for " + door.Config.SysopFirstName + " " +
                   door.Config.SysopLastName.str() + "):");
  screen.Write(">");
  std::string answer = ReadLocalAnswer();
  if (answer.empty()) {
    door.Caller.FirstName = UpperCase(door.Config.SysopFirstName);
    door.Caller.LastName = UpperCase(door.Config.SysopLastName);
  } else {
    auto names = SplitName(UpperCase(answer));
    door.Caller.FirstName = names.First;
    door.Caller.LastName = names.Last;
    if (names.Last.empty()) {
      screen.WriteLine("Please enter your last name:");
      screen.Write(">");
      // This answer is stored whole, so blanks inside it survive, unlike those SplitName removes.
      door.Caller.LastName = UpperCase(ReadLocalAnswer());
    }
  }
  door.Caller.GraphicsMode = 3;
  door.Caller.MinutesAllowed = 120;
  door.Caller.SecurityLevel = 255;
}

}  // namespace kit
