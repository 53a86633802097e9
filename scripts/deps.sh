#!/usr/bin/env bash
# Installs what the build needs on a Debian machine when it is missing
# (with apt-get, when run as root).
#
#   scripts/deps.sh            the build and the tests (GoogleTest, groff and
#                              man for the man-page lint)
#   scripts/deps.sh release    the programs alone (scripts/demo.sh, a release
#                              install)
#   scripts/deps.sh package    the programs and the Debian package tools
set -euo pipefail

release=(cmake g++ make pkg-config libncurses-dev libtelnet-dev)
case ${1:-test} in
  test) packages=("${release[@]}" libgtest-dev libgmock-dev groff-base man-db) ;;
  release) packages=("${release[@]}") ;;
  package) packages=("${release[@]}" dpkg-dev file gzip) ;;
  *) echo "usage: $0 [test|release|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  # A package whose triggers wait (another apt run is finishing) is there.
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -Eq "install ok (installed|triggers-pending|triggers-awaited)" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing the missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq "${missing[@]}" </dev/null
