// The sysop's console: the terminal's screen and keyboard and the
// watchers' screens and keys, joined into the door's one local console.
// Which terminal it is, the assembler chooses from the settings: the one on
// stdin/stdout unless the caller is there, DOOR_LOCAL naming another one,
// or none at all (headless).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/linux/terminal_keyboard.h"
#include "platform/linux/terminal_screen.h"

namespace platform {

struct TerminalFacts {
  std::optional<std::string> DoorLocal = std::nullopt;  // DOOR_LOCAL, when set and not empty
  bool StdinTty = false;
  bool StdoutTty = false;
  bool CallerOnStdio = false;  // a DOOR_COMn names stdio, or the line took it
};

TerminalChoice ChooseLocalTerminal(const TerminalFacts& facts);

// True when both stdin and stdout are a terminal.
bool StdioIsTerminal();

class WatchServer;

class LinuxConsole : public Console {
 public:
  // Draws on the terminal `choice` names, described by `term` (TERM);
  // watchers meet the door under `runtime_dir` (DOOR_RUNTIME_DIR). The
  // keyboard and the watchers are watched in `inputs`.
  LinuxConsole(Clock& clock, InputWait& inputs, TerminalChoice choice, std::string term,
               std::string runtime_dir = "/tmp");
  ~LinuxConsole() override;
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;

  bool HasTerminal() override;
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  void Present() override;
  void Beep() override;
  std::string DescribeCall(const CallInfo& info) override;
  bool OnlookerWaiting() override;
  // A terminal shows the screen, or someone is (or is getting) attached.
  bool Seen();
  void EndCall(const CallEnd& end) override { end_ = end; }

  // The end of the program with `exit_code`: the last frame to the
  // terminal and to every watcher, then how the call ended to the
  // watchers, who are let go.
  void Finish(int exit_code);
  // For stderr once the terminal is given back: how the call ended, when
  // the door had a terminal of its own to show it (else empty).
  std::string EndLine() const;
  // A line for the terminal besides the screen (a watcher's detach key):
  // below it or to its right when there is room, else over the top row for
  // the first `overlay_ms`.
  void SetCaption(std::string text, std::uint64_t overlay_ms);

  // From the idle call: follows a resized terminal, then presents.
  void OnIdle();
  // Milliseconds until something is due that no input wakes: a held key
  // sequence, or the watchers' (a silent connection to let go), or -1.
  int DueInMs();
  // Gives the terminal back as it was found. Nothing is drawn after it.
  void Restore();
  // The caller's line now uses stdin/stdout: from here on they are never
  // the sysop's terminal (given back first if they were).
  void ReleaseStdio();
  // Problems met while setting up the terminal, for stderr at the end.
  std::string TakeWarnings() { return std::exchange(warnings_, {}); }

 private:
  void Start();

  // Where the byte after an extended key's 0 comes from.
  enum class KeySource { kEither, kTerminal, kWatcher };

  Clock& clock_;
  TerminalScreen screen_;
  TerminalKeyboard keyboard_;
  bool started_ = false;
  std::string warnings_;
  TerminalChoice choice_;
  std::string term_;
  std::string runtime_dir_;
  bool had_terminal_ = false;
  std::unique_ptr<WatchServer> watch_;
  bool watch_tried_ = false;
  KeySource key_source_ = KeySource::kEither;
  std::optional<CallInfo> call_;
  CallEnd end_;
};

}  // namespace platform
