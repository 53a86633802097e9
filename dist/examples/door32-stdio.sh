#!/bin/sh
# VORBOS for one caller on the door's standard input and output: the BBS
# runs the door on a pty or pipes and writes a DOOR32.SYS (with comm type
# 0, or a handle of 0 or -1). Copy this script into the door directory;
# the door runs in the directory the script is in. The BBS runs it as
#
#   door32-stdio.sh [--utf8 | --utf8in] DOOR32.SYS-or-its-directory [VORBOS SWITCHES...]
#
# --utf8: the callers' terminals take UTF-8 and the BBS passes the door's
# bytes on as they are. --utf8in: the BBS converts the door's code page 437
# for UTF-8 terminals but passes their keys on as typed (README: UTF-8
# callers).
usage() {
  echo "usage: $0 [--utf8 | --utf8in] DOOR32.SYS-or-its-directory [VORBOS SWITCHES...]" >&2
  exit 2
}
line=stdio
case ${1:-} in
  --utf8) line=stdio:utf8; shift ;;
  --utf8in) line=stdio:utf8in; shift ;;
esac
[ -n "${1:-}" ] || usage
dir=$1
shift
[ -f "$dir" ] && dir=$(dirname "$dir")
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
cd "$(dirname "$0")" || exit 1
export DOOR_COM1=$line
exec vorbos "/P$dir" "$@"
