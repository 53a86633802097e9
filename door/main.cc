#include "door/menu.h"
#include "platform/linux/linux_env.h"

int main(int argc, char** argv) { return platform::RunDoorOnLinux(door::DoorMain, argc, argv); }
