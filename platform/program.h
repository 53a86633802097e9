// How the program ends. Any routine, however deep, ends the program with
// EndProgram(code); RunProgram catches that, runs the exit chain (newest
// first, each entry once) and returns the code for main to return.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProgramEnd {
  int Code = 0;
};

[[noreturn]] void EndProgram(int code);

// Registers a routine to run when the program ends, before those registered
// earlier. Exit procedures must not throw.
void AddExitProc(std::function<void()> proc);

// Runs `body` with the program's arguments (without the program name) and
// returns the exit code.
int RunProgram(const std::function<void()>& body, std::vector<std::string> args);

// While the exit chain runs: the code the program ends with (ExitCode);
// nullopt while the program runs.
std::optional<int> EndingCode();

// The command-line arguments of the running program (ParamStr 1..n).
const std::vector<std::string>& ProgramArgs();

// A failed file operation that nothing handles: one line on stderr naming the
// file and the error, then the program ends with the DOS error number.
void CheckIo(int status, std::string_view file);

// The text of a DOS error number, for that line.
std::string_view IoErrorText(int status);

// The file of the run-time error CheckIo ended the program with (empty when
// none did), so that the exit chain can say which file failed.
const std::string& RunTimeErrorFile();

// Lines for stderr kept until the terminal is given back (CheckIo's line),
// taken by whoever prints them.
void AddEndMessage(std::string line);
std::vector<std::string> TakeEndMessages();

// A warning about the machine the program runs on (a file system whose
// client caches answer stale), said once however often it is met: to the
// sink the program set (the door's log and stderr), else on stderr when the
// program ends.
void Warn(std::string_view text);
void SetWarningSink(std::function<void(std::string_view)> sink);

// Lines for stdout, kept and printed the same way: what a program run
// without a terminal reports as its result.
void AddEndOutput(std::string line);
std::vector<std::string> TakeEndOutput();

}  // namespace platform
