#!/usr/bin/env bash
# Builds the door and starts it in local mode in ./demo, with the default
# control file, so the door can be seen at once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
mkdir -p demo
[ -f demo/VORBOS.CTL ] || cp dist/VORBOS.CTL demo/VORBOS.CTL
cd demo
exec ../build/door/vorbos "$@"
