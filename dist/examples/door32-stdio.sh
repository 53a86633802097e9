#!/bin/sh
# VORBOS for one caller on the door's standard input and output: the BBS
# runs the door on a pty or pipes and writes a DOOR32.SYS (with comm type
# 0, or a handle of 0 or -1). Copy this script into the door directory;
# the door runs in the directory the script is in. The BBS runs it as
#
#   door32-stdio.sh [--utf8] DOOR32.SYS-or-its-directory [VORBOS SWITCHES...]
#
# --utf8: the callers' terminals take UTF-8 and the BBS passes the door's
# bytes on as they are (README: UTF-8 callers).
usage() {
  echo "usage: $0 [--utf8] DOOR32.SYS-or-its-directory [VORBOS SWITCHES...]" >&2
  exit 2
}
line=stdio
if [ "${1:-}" = --utf8 ]; then
  line=stdio:utf8
  shift
fi
[ -n "${1:-}" ] || usage
dir=$1
shift
[ -f "$dir" ] && dir=$(dirname "$dir")
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
cd "$(dirname "$0")" || exit 1
export DOOR_COM1=$line
exec vorbos "/P$dir" "$@"
