/*
 * Exits with AnswerInfoSwitch's code if it gives one, before TrimMain can touch any messages.
 */
#include "platform/linux/linux_env.h"
#include "platform/usage.h"
#include "trim/trim.h"

int main(int argc, char** argv) {
  if (auto code = platform::AnswerInfoSwitch(platform::ProgramName::kVorbtrim, argc, argv)) return *code;
  return platform::RunOnLinux(trim::TrimMain, argc, argv);
}
