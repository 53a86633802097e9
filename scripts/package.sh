#!/usr/bin/env bash
# Makes the Debian package: a hardened Release build without tests into
# build-package/ (BUILD_DIR=... to change), stripped, packed by CPack as
# vorbos_<version>-<revision>_<arch>.deb there. The last line of the output
# is the package's path:
#
#   sudo apt install "$(scripts/package.sh | tail -n1)"
#
# Arguments go to cmake: -DVORBOS_MAINTAINER="Name <mail>" names who built it
# (DEBFULLNAME and DEBEMAIL do too), -DVORBOS_DEBIAN_REVISION=2 the revision.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
build=${BUILD_DIR:-build-package}
mkdir -p "$build"
log=$build/package.log
step() {
  "$@" >>"$log" 2>&1 || { cat "$log" >&2; echo "failed: $*" >&2; exit 1; }
}
: >"$log"
step cmake -S . -B "$build" -DVORBOS_RELEASE=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "$@"
step cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
rm -f "$build"/vorbos_*.deb
step cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build"
package=$(ls "$build"/vorbos_*.deb)
dpkg-deb --field "$package" Package Version Architecture Section Maintainer Depends
dpkg-deb --contents "$package" | awk '$1 !~ /^d/ { print "  " $6 }'
echo "$(cd "$(dirname "$package")" && pwd)/$(basename "$package")"
