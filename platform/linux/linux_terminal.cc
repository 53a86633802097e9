/*
 * Joins a local terminal and the attached watchers into one console. The terminal is opened late:
 * the first call that needs it runs Start, and until then only the choice of terminal is known.
 * Keys from both sources pass through KeyPressed and ReadKey, which share a note of where an
 * extended key began. Frames go out through Present, to the watchers and then to the screen.
 * Finish sends the last frame, and EndLine still works after Restore has closed the terminal.
 */
#include "platform/linux/linux_terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/safe_text.h"
#include "platform/linux/watch_server.h"

namespace platform {
namespace {

// How long the end of a call waits at most for its last frame to reach the
// watchers.
constexpr int kFinishMs = 500;

}  // namespace

bool StdioIsTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

// DOOR_LOCAL decides before anything else: "/dev/pts/7" gives that device even when the caller is
// on stdio and neither stream is a tty. Without it, one stream that is not a tty is enough to go
// headless.
TerminalChoice ChooseLocalTerminal(const TerminalFacts& facts) {
  if (facts.DoorLocal) {
    if (*facts.DoorLocal == "none" || *facts.DoorLocal == "NONE") return {};
    return {LocalTerminal::kDevice, *facts.DoorLocal};
  }
  if (facts.CallerOnStdio || !facts.StdinTty || !facts.StdoutTty) return {};
  return {LocalTerminal::kStdio, {}};
}

LinuxConsole::LinuxConsole(Clock& clock, InputWait& inputs, TerminalChoice choice, std::string term,
                           std::string runtime_dir)
    : clock_(clock),
      keyboard_(inputs),
      choice_(std::move(choice)),
      term_(std::move(term)),
      runtime_dir_(std::move(runtime_dir)),
      watch_(std::make_unique<WatchServer>(Grid(), clock, inputs)) {}

LinuxConsole::~LinuxConsole() { Restore(); }

void LinuxConsole::Start() {
  if (started_) return;
  // Set before the open, so a terminal that fails to open is not tried again on the next call.
  started_ = true;
  if (choice_.Kind != LocalTerminal::kNone &&
      screen_.Open(choice_, term_, &warnings_, clock_.Millis())) {
    keyboard_.Open(screen_.InFd(), screen_.Utf8(),
                   [this](const char* name) { return screen_.Capability(name); });
  }
  // Remembered separately because EndLine asks after Restore, when IsOpen no longer tells.
  had_terminal_ = screen_.IsOpen();
}

void LinuxConsole::Restore() {
  // The keyboard reads from the screen's descriptor, so it lets go before the screen closes.
  keyboard_.Close();
  screen_.Close();
}

void LinuxConsole::ReleaseStdio() {
  if (choice_.Kind != LocalTerminal::kStdio) return;
  // Before Start this is enough, since Start opens nothing for an empty choice. Later, a screen
  // already open on stdio has to be given back too.
  choice_ = {};
  if (screen_.Kind() == LocalTerminal::kStdio) {
    Restore();
    keyboard_.Forget();  // what was typed there was not the sysop's
  }
}

bool LinuxConsole::HasTerminal() {
  // Until Start has run this is a forecast from the choice; it turns false if the open then fails.
  if (!started_) return choice_.Kind != LocalTerminal::kNone;
  return screen_.IsOpen();
}

bool LinuxConsole::KeyPressed() {
  if (!started_) Start();
  watch_->Poll();
  // An extended key's scan code comes from where its 0 came from.
  if (key_source_ == KeySource::kWatcher) return watch_->HasKey();
  if (keyboard_.HasKey()) return true;
  if (key_source_ == KeySource::kEither && watch_->HasKey()) return true;
  if (!screen_.IsOpen()) return false;
  // The sysop's terminal went away (its window closed): carry on without.
  if (!keyboard_.Update(clock_.Millis())) Restore();
  return keyboard_.HasKey();
}

std::uint8_t LinuxConsole::ReadKey() {
  // No key also gives 0, but leaves key_source_ alone. A caller tells it from an extended key's 0
  // by asking KeyPressed first.
  if (!KeyPressed()) return 0;
  bool from_watcher = key_source_ == KeySource::kWatcher ||
                      (key_source_ == KeySource::kEither && !keyboard_.HasKey());
  std::uint8_t key = from_watcher ? watch_->TakeKey() : keyboard_.TakeKey();
  // Cursor up, for example, is read as 0 and then 0x48. The 0 ties the next read to its source, so
  // a key from the other side cannot slip in between. That next byte frees the source whatever its
  // value, so it is not taken for the start of another extended key.
  if (key_source_ != KeySource::kEither) {
    key_source_ = KeySource::kEither;
  } else if (key == 0) {
    key_source_ = from_watcher ? KeySource::kWatcher : KeySource::kTerminal;
  }
  return key;
}

std::string LinuxConsole::DescribeCall(const CallInfo& info) {
  call_ = info;
  std::string warnings;
  if (!watch_tried_ && info.Node > 0) {
    // Set even if opening fails, so the watchers' meeting point is tried once, at the first call
    // with a node above 0. Later calls only refresh the details shown.
    watch_tried_ = true;
    char* here = realpath(".", nullptr);
    if (here) {
      watch_->Open(runtime_dir_, here, info.Node, &warnings);
      std::free(here);
    } else {
      warnings = std::string("vorbos --watch cannot reach this door: the door directory: ") +
                 std::strerror(errno) + "\n";
    }
    if (!warnings.empty()) warnings_ += warnings;
  }
  watch::NodeInfo shown;
  shown.Name = info.Name;
  shown.Alias = info.Alias;
  shown.MinutesLeft = info.MinutesLeft;
  watch_->SetInfo(shown);
  return warnings;
}

bool LinuxConsole::OnlookerWaiting() { return watch_->Knocking(); }

bool LinuxConsole::Seen() {
  if (!started_) Start();
  return screen_.IsOpen() || watch_->HasPeers();
}

void LinuxConsole::Finish(int exit_code) {
  // A reason already given through EndCall stands; a nonzero exit code only fills in for one that
  // is still unknown.
  if (end_.Reason == EndReason::kUnknown && exit_code != 0) {
    end_ = CallEnd{EndReason::kRunTimeError, exit_code};
  }
  Present();
  watch_->Finish(end_, kFinishMs);
}

std::string LinuxConsole::EndLine() const {
  if (!had_terminal_ || !call_) return {};
  std::string line = "node " + std::to_string(call_->Node) + ": the call";
  if (!call_->Name.empty()) line += " of " + SafeText(call_->Name, TextCode::kCp437);
  return line + " ended: " + EndWords(end_);
}

void LinuxConsole::SetCaption(std::string text, std::uint64_t overlay_ms) {
  screen_.SetCaption(std::move(text), clock_.Millis() + overlay_ms);
}

int LinuxConsole::DueInMs() {
  int key = keyboard_.KeyDueInMs(clock_.Millis());
  int watchers = watch_->DueInMs();
  // Negative means nothing is due and must not win the minimum: -1 and 200 give 200, 30 and 200
  // give 30, -1 and -1 give -1.
  return key < 0 ? watchers : watchers < 0 ? key : std::min(key, watchers);
}

void LinuxConsole::Beep() {
  Start();
  screen_.Beep();
}

void LinuxConsole::OnIdle() {
  if (!started_) Start();
  watch_->Poll();
  // Checked before presenting, so this frame is already drawn for the new size.
  screen_.CheckSize(clock_.Millis());
  Present();
}

void LinuxConsole::Present() {
  if (!started_) Start();
  watch_->Present();
  screen_.Present(Grid(), clock_.Millis());
}

}  // namespace platform
