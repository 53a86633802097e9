/*
 * Carries a visit from start-up to exit: DoorMain resets the shared records, starts the door,
 * seeds the random source, shows the title and stays in the menu until Q. Bar holds the alias in
 * use, and it is copied to the framework's record after each step here that may change it.
 */
#include "door/menu.h"

#include <string_view>

#include "door/aliases.h"
#include "door/composer.h"
#include "door/messages.h"
#include "door/screen.h"
#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/door_start.h"
#include "platform/env.h"
#include "platform/program.h"

namespace door {
namespace {

void SeedRandom() {
  // The seed is the time of day in hundredths of a second: 00:01:02.03 gives 6203. The largest,
  // 8639999, fits easily.
  auto now = platform::TheClock().Now();
  auto seed = static_cast<std::uint32_t>(((now.Hour * 60 + now.Minute) * 60 + now.Second) * 100 +
                                         now.Hundredths);
  platform::CurrentEnv().random->Seed(seed);
}

void MenuEntry(std::string_view letter, std::string_view label) {
  // The 25 blanks put the bracket in column 26 and the letter in column 27.
  Color(15);
  Write("                         [");
  Color(14);
  Write(letter);
  Color(15);
  Write("]");
  Color(11);
  WriteLine(label);
}

}  // namespace

void ShowTitle() {
  kit::DoorClearScreen();
  kit::DoorGotoXY(1, 6);
  Color(10);
  CenterLine("VORBO'S ... a conversation door");
  WriteLine(" ");
  Color(15);
  CenterLine("version 1.0");
  LookUpAlias();
  kit::Door.Run.Call.CallerAlias = Bar.CurrentAlias;
  Color(12);
  kit::DoorGotoXY(1, 22);
  Write("Press any key to begin ");
  kit::GetKey();
}

void MainMenu() {
  char choice = ' ';
  while (choice != 'Q') {
    kit::DoorClearScreen();
    ShowHeader();
    WriteLine();
    WriteLine();
    WriteLine();
    MenuEntry("R", "ead Messages");
    MenuEntry("A", "dd a Message");
    MenuEntry("C", "hange your Alias");
    WriteLine();
    MenuEntry("Q", "uit to BBS");
    do {
      // Going back to the same spot lets a refused key repeat the prompt in place, without
      // redrawing the menu.
      kit::DoorGotoXY(5, 15);
      Color(15);
      Write("Enter your selection: ");
      choice = UpperKey(kit::GetKey());
    } while (choice != 'R' && choice != 'A' && choice != 'C' && choice != 'Q');
    switch (choice) {
      case 'R':
        ReadMessages();
        break;
      case 'A':
        BeginMessage();
        EditMessage();
        ReviewAndSave();
        break;
      case 'C':
        ChangeAlias();
        kit::Door.Run.Call.CallerAlias = Bar.CurrentAlias;
        break;
    }
  }
}

void DoorMain() {
  // A fresh run: nothing an earlier one in this process left behind stays.
  kit::Door = kit::DoorInfo{};
  Bar = BarState{};
  kit::PrepareDoorKit();
  // Must follow the reset of kit::Door above, which would wipe it.
  kit::Door.Run.Call.StoredAlias = StoredAlias;
  kit::DoorStart("VORBOS.CTL");
  SeedRandom();
  ShowTitle();
  kit::DoorClearScreen();
  MainMenu();
  // MainMenu returns only after Q, so a call that gets here ended by quitting.
  kit::RecordCallEnd(kit::CallEnd::kQuit);
  Color(7);
  Write(".");
  kit::DoorClearScreen();
  platform::EndProgram(0);
}

}  // namespace door
