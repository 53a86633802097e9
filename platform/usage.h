// --help, -h and --version of both programs, answered before anything else
// runs: no terminal is set up and no file is opened, so a sysop can ask a
// door or a cron job's trimmer what it is anywhere.
#pragma once

#include <cstdio>
#include <optional>

namespace platform {

enum class ProgramName { kVorbos, kVorbtrim };

// The exit code when an argument asks for the usage or the version (printed
// on `out`); nothing when the program is to run as usual. Any argument
// counts, wherever it stands among the DOS-style switches.
std::optional<int> AnswerInfoSwitch(ProgramName program, int argc, char** argv,
                                    std::FILE* out = stdout);

}  // namespace platform
