#include "kit/config/startup_error.h"

#include <string>

#include "platform/env.h"
#include "platform/program.h"

namespace kit {

void ShowStartupError(std::string_view message) {
  auto& screen = platform::Screen();
  std::string line = "ERROR: " + std::string(message);
  screen.Write("\a\a");
  screen.WriteLine(line);
  screen.Write("\a\a");
  platform::TheConsole().Present();
  // The terminal is given back when the program ends, and with it this
  // screen; the line on stderr stays, and is all a headless start shows.
  platform::AddEndMessage("vorbos: " + line);
  platform::TheClock().Delay(2000);
}

}  // namespace kit
