/*
 * Connects process signals to small handlers. Termination and resize signals are handed on with
 * one call and the program continues, while a fatal signal first restores the terminal and then
 * ends the process by that same signal.
 */
#include "platform/linux/linux_signals.h"

#include <signal.h>

#include <csignal>

#include "platform/linux/terminal_screen.h"
#include "platform/termination.h"

namespace platform {
namespace {

void OnTermination(int) { RequestTermination(); }

void OnResize(int) { NoteTerminalResized(); }

void OnFatalSignal(int sig) {
  RestoreTerminalInSignal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) Handle(sig, OnTermination, SA_RESTART);
  Handle(SIGWINCH, OnResize, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS}) {
    // SA_NODEFER leaves the signal unblocked in its own handler, so the raise there acts at once.
    // SA_RESETHAND makes a second fault of the same kind, while the terminal is being restored,
    // end the process instead of entering the handler again.
    Handle(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  }
}

}  // namespace platform
