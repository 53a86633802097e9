#include "platform/linux/linux_env.h"
#include "trim/trim.h"

int main(int argc, char** argv) { return platform::RunOnLinux(trim::TrimMain, argc, argv); }
