/*
 * Ends a run by throwing ProgramEnd, which unwinds from any depth to RunProgram, where the exit
 * procedures then run and the code is returned. Lines for stderr and stdout gather here meanwhile,
 * until the caller takes them. CheckIo joins the two: it leaves a message and the file's name,
 * then ends the run. The state is shared by the whole process and has no lock.
 */
#include "platform/program.h"

#include <exception>
#include <set>
#include <utility>

#include "platform/env.h"

namespace platform {
namespace {

std::vector<std::function<void()>> exit_chain;
std::vector<std::string> program_args;
std::vector<std::string> end_messages;
std::optional<int> ending_code;
std::string run_time_error_file;
std::vector<std::string> end_output;

void RunExitChain() {
  while (!exit_chain.empty()) {
    auto proc = std::move(exit_chain.back());
    // Removed before it runs, so an entry that throws ProgramEnd is not met again, and one that
    // registers another has that run next.
    exit_chain.pop_back();
    try {
      proc();
    } catch (const ProgramEnd&) {
      // An exit procedure that ends the program again changes nothing.
    }
  }
}

}  // namespace

void EndProgram(int code) { throw ProgramEnd{code}; }

void AddExitProc(std::function<void()> proc) { exit_chain.push_back(std::move(proc)); }

int RunProgram(const std::function<void()>& body, std::vector<std::string> args) {
  program_args = std::move(args);
  // Entries registered before this call are dropped, so AddExitProc belongs inside body. End
  // messages, end output and the warnings already given are carried over.
  exit_chain.clear();
  ending_code.reset();
  run_time_error_file.clear();
  int code = 0;
  try {
    body();
  } catch (const ProgramEnd& end) {
    code = end.Code;
  }
  // Set before the chain runs, so that exit procedures can read it through EndingCode.
  ending_code = code;
  RunExitChain();
  ending_code.reset();
  return code;
}

std::optional<int> EndingCode() { return ending_code; }

const std::string& RunTimeErrorFile() { return run_time_error_file; }

const std::vector<std::string>& ProgramArgs() { return program_args; }

std::string_view IoErrorText(int status) {
  switch (status) {
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "file access denied";
    case kInvalidHandle: return "invalid file handle";
    case kDiskReadError: return "disk read error";
    case kDiskWriteError: return "disk write error";
    case kFileNotOpen: return "file not open";
    default: return "I/O error";
  }
}

void CheckIo(int status, std::string_view file) {
  if (status == kIoOk) return;
  std::string line = "Runtime error " + std::to_string(status) + ": " + std::string(file) + ": " +
                     std::string(IoErrorText(status));
  // The message and the file name must be stored first, because EndProgram throws.
  AddEndMessage(std::move(line));
  run_time_error_file = std::string(file);
  EndProgram(status);
}

void AddEndMessage(std::string line) { end_messages.push_back(std::move(line)); }

std::vector<std::string> TakeEndMessages() { return std::exchange(end_messages, {}); }

namespace {
std::function<void(std::string_view)> warning_sink;
std::set<std::string, std::less<>> warned;
}  // namespace

void SetWarningSink(std::function<void(std::string_view)> sink) { warning_sink = std::move(sink); }

void Warn(std::string_view text) {
  if (text.empty() || warned.contains(text)) return;
  // Recorded before the sink is called, so a sink that gives the same warning again does not
  // recurse.
  warned.emplace(text);
  if (warning_sink) {
    warning_sink(text);
  } else {
    AddEndMessage("warning: " + std::string(text));
  }
}

void AddEndOutput(std::string line) { end_output.push_back(std::move(line)); }

std::vector<std::string> TakeEndOutput() { return std::exchange(end_output, {}); }

}  // namespace platform
