// --help, -h and --version of both programs, answered before anything else
// runs: no terminal is set up and no file is opened, so a sysop can ask a
// door or a cron job's trimmer what it is anywhere.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace platform {

enum class ProgramName { kVorbos, kVorbtrim };

// The exit code when an argument asks for the usage or the version (printed
// on `out`); nothing when the program is to run as usual. Any argument
// counts, wherever it stands among the DOS-style switches.
std::optional<int> AnswerInfoSwitch(ProgramName program, int argc, char** argv,
                                    std::FILE* out = stdout);

// Refuses an argument the program does not know: says which on `err`,
// then the usage; the exit code 2, of a command line used wrongly.
int RefuseArgument(ProgramName program, std::string_view arg, std::FILE* err = stderr);

}  // namespace platform
