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
  auto& console = platform::TheConsole();
  console.Present();
  if (!console.HasTerminal()) platform::AddEndMessage("vorbos: " + line);
  platform::TheClock().Delay(2000);
}

}  // namespace kit
