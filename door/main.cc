#include "door/menu.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_serial.h"
#include "platform/usage.h"

int main(int argc, char** argv) {
  if (auto code = platform::AnswerInfoSwitch(platform::ProgramName::kVorbos, argc, argv)) return *code;
  platform::SetLinuxSerialPorts(platform::LinuxSerialPorts());
  platform::SetLinuxFossil(platform::LinuxFossil());
  return platform::RunOnLinux(door::DoorMain, argc, argv);
}
