#include <algorithm>

#include "door/menu.h"
#include "platform/linux/linux_env.h"
#include "platform/usage.h"
#include "seat/watch_client.h"

int main(int argc, char** argv) {
  if (auto code = platform::AnswerInfoSwitch(platform::ProgramName::kVorbos, argc, argv)) return *code;
  // vorbos --watch and --nodes: the sysop's seat at a running door.
  if (auto code = seat::RunSeatCommand({argv + std::min(argc, 1), argv + argc})) return *code;
  return platform::RunDoorOnLinux(door::DoorMain, argc, argv);
}
