#include <algorithm>
#include <string>
#include <vector>

#include "door/menu.h"
#include "kit/config/control_file.h"
#include "platform/linux/linux_env.h"
#include "platform/usage.h"
#include "seat/watch_client.h"

int main(int argc, char** argv) {
  if (auto code = platform::AnswerInfoSwitch(platform::ProgramName::kVorbos, argc, argv)) return *code;
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // vorbos --watch and --nodes: the sysop's seat at a running door.
  if (auto code = seat::RunSeatCommand(args)) return *code;
  // The rest is the door's: an argument it does not know (a mistyped
  // option) is refused before a file or the terminal is touched.
  if (auto unknown = kit::UnknownArgument(args)) {
    return platform::RefuseArgument(platform::ProgramName::kVorbos, *unknown);
  }
  return platform::RunDoorOnLinux(door::DoorMain, argc, argv);
}
