#include "door/menu.h"
#include "platform/linux/linux_env.h"

int main(int argc, char** argv) { return platform::RunOnLinux(door::DoorMain, argc, argv); }
