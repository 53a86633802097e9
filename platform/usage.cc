/*
 * Holds the help texts of vorbos and vorbtrim and prints them, or parts of them, on a stream the
 * caller chooses. AnswerInfoSwitch deals with requests for help or the version and returns a value
 * when it has answered one; RefuseArgument reports an option the caller does not know. Both pick
 * the text by ProgramName, and both return a status rather than ending the program themselves.
 */
#include "platform/usage.h"

#include <string_view>

#ifndef VORBOS_VERSION
#error "VORBOS_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace platform {
namespace {

constexpr std::string_view kVersion = VORBOS_VERSION;

// The synopsis must stay at the top, followed by an empty line: RefuseArgument prints the text up
// to the first empty line, so one placed earlier would cut the synopsis short.
constexpr std::string_view kVorbosUsage =
    R"(Usage: vorbos [/Bn] [/Cn] [/E] [/L] [/Mxx] [/Nn] [/Pdir] [/R] [/V] [/W] [node]
       vorbos --watch [node] [--follow] | --nodes
       vorbos --help | --version

VORBOS, a conversation door for bulletin board systems. Run it in the door
directory: it reads VORBOS.CTL there and keeps vorbos.dat and user.dat
there. BBSTYPE in VORBOS.CTL names the drop file the BBS writes.

Switches, the value directly after the letter, in any letter case:
  /Bn     open the serial port at n bits per second
  /Cn     the caller is on COM port n (COMPORT in VORBOS.CTL wins)
  /E      accepted, no effect
  /L      local logon: ask for the name at the keyboard, whatever BBSTYPE says
  /Mxx    read VORBOSxx.CTL instead of VORBOS.CTL
  /Nn     node number n (else DOOR.SYS, DOOR32.SYS, CHAIN.TXT or TRIBBS.SYS
          name it, or 1)
  /Pdir   the directory of the drop file
  /R      a local caller has RIP graphics
  /V      local screen off
  /W      give up idle time through the multiplex call
  node    for a local logon, the node number (vorbos 3)

The sysop's seat, run in the door directory as the door's user or root:
  --watch [node]  show a running door's local screen here and type on its
                  keyboard (Ctrl-] detaches; the call goes on); without a
                  node the one running, or pick from a list
  --follow        with --watch: after a call ends, wait for the node's next
  --nodes         list the running nodes: caller, alias, time left, since
                  when, how many watch

Environment:
  DOOR_COMn    the caller's line on COM port n, required for a remote call:
               a device (/dev/ttyS0), stdio, fd:N (a descriptor clean of
               telnet) or fd:N:telnet; add :utf8 for UTF-8 terminals,
               :utf8in where the BBS converts the door's output itself
  DOOR_LOCAL   the sysop's terminal: a tty (/dev/pts/7) or none
  DOOR32_UTF8  1: the line a DOOR32.SYS names goes to a UTF-8 terminal;
               in: its caller types UTF-8, the door sends code page 437
  DOOR_LOG     the log of calls and start-up errors: a file (vorbos.log in
               the door directory when unset) or none
  DOOR_RUNTIME_DIR  where doors and --watch meet (default /tmp), on a
               local file system

Sysop keys: F1 help line, F2 chat, F7 five minutes more, F8 five minutes
less, F10 eject the caller.

See vorbos(1) and vorbos.ctl(5).
)";

// Bound by the same layout; a refused option shows the two usage lines.
constexpr std::string_view kVorbtrimUsage =
    R"(Usage: vorbtrim max
       vorbtrim --help | --version

VORBTRIM keeps the newest max messages (0 to 32767) of vorbos.dat in the
current directory, the door directory of VORBOS, and drops the older ones.
It takes the door's lock, so it is safe while callers are in the door.

Example, nightly from cron:
  15 4 * * *  cd /opt/vorbos && vorbtrim 200 </dev/null >/dev/null

See vorbtrim(1).
)";

// Writes by length, as a string_view need not end in a null byte, and flushes so the text is out
// before the caller goes on.
void Print(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

// The result is 2 for either program, the customary exit status for wrong usage.
int RefuseArgument(ProgramName program, std::string_view arg, std::FILE* err) {
  const bool door = program == ProgramName::kVorbos;
  Print(err, door ? "vorbos: unknown option " : "vorbtrim: unknown option ");
  Print(err, arg);
  Print(err, "\n");
  // The synopsis, not the whole help: a mistyped option should not scroll
  // away what the sysop typed.
  const std::string_view usage = door ? kVorbosUsage : kVorbtrimUsage;
  // The find gives the index of the first LF of the pair, and the + 1 keeps that LF: in
  // "a\nb\n\nc" it finds 3 and prints the 4 characters "a\nb\n".
  Print(err, usage.substr(0, usage.find("\n\n") + 1));
  Print(err, door ? "Try 'vorbos --help' for more information.\n" : "Try 'vorbtrim --help' for more information.\n");
  return 2;
}

// An answered request gives 0, which differs from the empty result, so callers must test whether
// there is a value, not whether it is zero.
std::optional<int> AnswerInfoSwitch(ProgramName program, int argc, char** argv, std::FILE* out) {
  const bool door = program == ProgramName::kVorbos;
  // Starts after the program's name and looks past other arguments, so "vorbos 3 --help" prints
  // the help. The first match wins: "--version --help" prints the version alone.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Print(out, door ? kVorbosUsage : kVorbtrimUsage);
      return 0;
    }
    if (arg == "--version") {
      Print(out, door ? "vorbos " : "vorbtrim ");
      Print(out, kVersion);
      Print(out, "\n");
      return 0;
    }
  }
  // Nothing was printed; the caller carries on with its arguments.
  return std::nullopt;
}

}  // namespace platform
