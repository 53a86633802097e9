#include "door/menu.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_serial.h"

int main(int argc, char** argv) {
  platform::SetLinuxSerialPorts(platform::LinuxSerialPorts());
  platform::SetLinuxFossil(platform::LinuxFossil());
  return platform::RunOnLinux(door::DoorMain, argc, argv);
}
