#!/usr/bin/env bash
# Builds the door alone (into build-demo/, no tests) and starts it in ./demo
# with the default control file, so the door can be seen at once:
#
#   scripts/demo.sh [SWITCHES...]        a local session at this terminal
#   scripts/demo.sh --telnet PORT [--cp437]
#                                        a stand-in BBS on 127.0.0.1:PORT:
#                                        call it with telnet 127.0.0.1 PORT
#
# The stand-in gives each telnet caller a node of its own and calls the
# door on the caller's socket with a DOOR32.SYS, as a Linux BBS runs a
# native door (demo/nodes/N/DOOR32.SYS, demo/VORBOS32.CTL). The door speaks
# telnet on that socket itself and sends UTF-8 to the caller; --cp437 sends
# the door's code page 437 as it is, for SyncTERM and other BBS terminals.
# Both kinds of demo share demo/vorbos.dat and demo/user.dat.
set -euo pipefail
cd "$(dirname "$0")/.."

telnet_port=
cp437=
if [ "${1:-}" = --telnet ]; then
  telnet_port=${2:-}
  case $telnet_port in
    '' | *[!0-9]*) echo "usage: $0 --telnet PORT [--cp437]" >&2; exit 2 ;;
  esac
  shift 2
  [ "${1:-}" = --cp437 ] && { cp437=--cp437; shift; }
  [ $# -eq 0 ] || { echo "usage: $0 --telnet PORT [--cp437]" >&2; exit 2; }
fi

scripts/deps.sh release
build=${BUILD_DIR:-build-demo}
targets=(vorbos)
[ -n "$telnet_port" ] && targets+=(vorbos_standin)
mkdir -p "$build"
log=$build/build.log
: >"$log"
# One line of progress instead of the compiler's output, which goes to the
# log and is shown only when the build fails. On a terminal the line counts
# up in place; elsewhere it is said once.
say() { if [ -t 1 ]; then printf '\r\033[K%s' "$1"; fi; }
if [ -t 1 ]; then say "Building the door in $build/ ..."; else echo "Building the door in $build/ ..."; fi
failed() {
  [ -t 1 ] && echo
  tail -n 40 "$log" >&2
  echo "The build failed; all of its output is in $log" >&2
  exit 1
}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORBOS_TESTS=OFF >>"$log" 2>&1 || failed
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
    say "Building the door in $build/: ${BASH_REMATCH[1]}%"
  fi
done < <(cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${targets[@]}" 2>&1; echo "exit $?")
[ "$(tail -n 1 "$log")" = "exit 0" ] || failed
say "Building the door in $build/: done"
[ -t 1 ] && echo

mkdir -p demo
[ -f demo/VORBOS.CTL ] || cp dist/VORBOS.CTL demo/VORBOS.CTL
if [ -z "$telnet_port" ]; then
  cd demo
  exec "../$build/door/vorbos" "$@"
fi
# The telnet callers' control file: the same, with DOOR32.SYS as the drop
# file (read through the /M32 switch).
sed 's/^BBSTYPE .*/BBSTYPE DOOR32/' demo/VORBOS.CTL >demo/VORBOS32.CTL
exec "$build/tools/vorbos-standin" $cp437 "$telnet_port" demo "$build/door/vorbos" /M32
