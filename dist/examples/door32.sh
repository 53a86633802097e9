#!/bin/sh
# VORBOS for one caller whose line is the handle DOOR32.SYS names: the BBS
# hands the door the caller's socket (or tty) as an open descriptor and
# writes its number on line 2. Copy this script into the door directory;
# the door runs in the directory the script is in. The BBS runs it as
#
#   door32.sh [--utf8 | --utf8in] DOOR32.SYS-or-its-directory [VORBOS SWITCHES...]
#
# --utf8: the callers' terminals take UTF-8 and the BBS passes the door's
# bytes on as they are. --utf8in: the BBS converts the door's code page 437
# for UTF-8 terminals but passes their keys on as typed (README: UTF-8
# callers).
usage() {
  echo "usage: $0 [--utf8 | --utf8in] DOOR32.SYS-or-its-directory [VORBOS SWITCHES...]" >&2
  exit 2
}
case ${1:-} in
  --utf8) export DOOR32_UTF8=1; shift ;;
  --utf8in) export DOOR32_UTF8=in; shift ;;
esac
[ -n "${1:-}" ] || usage
dir=$1
shift
[ -f "$dir" ] && dir=$(dirname "$dir")
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
cd "$(dirname "$0")" || exit 1
exec vorbos "/P$dir" "$@"
