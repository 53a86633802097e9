#!/usr/bin/env bash
# Several hosts sharing one door directory, tried on GlusterFS: a one-brick
# volume on this machine mounted twice with the FUSE client (two clients,
# each with its own caches, stand in for two hosts). Each round runs door
# nodes through both mounts, two of them changing their alias, and vorbtrim
# every 200 ms through the first, then says what the files kept and lost
# and what a save cost beside a local directory. Several rounds run at the
# client's defaults, several with only the two caches off that serve a
# file's length and content after another client changed it (the fewest
# settings the README names), then several with every client cache off.
#
# On demand, as root (it installs GlusterFS from Debian when missing, starts
# it and mounts it); not part of CI. Everything it starts or mounts is gone
# when it ends.
#
#   scripts/multihost.sh [--build DIR | --vorbos PATH --vorbtrim PATH]
#                        [--rounds N] [--fewest-rounds N] [--cold-rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
vorbos='' vorbtrim=''
rounds=4 fewest_rounds=4 cold_rounds=4
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --vorbos) vorbos=$2; shift 2 ;;
    --vorbtrim) vorbtrim=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --fewest-rounds) fewest_rounds=$2; shift 2 ;;
    --cold-rounds) cold_rounds=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "multihost.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
vorbos=$(realpath "${vorbos:-$build/door/vorbos}")
vorbtrim=$(realpath "${vorbtrim:-$build/trim/vorbtrim}")
for program in "$vorbos" "$vorbtrim"; do
  [[ -x $program ]] || { echo "multihost.sh: $program is not a program (build first, or --build DIR)" >&2; exit 2; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "multihost.sh: run as root: it installs, starts and mounts GlusterFS" >&2
  exit 2
fi
[[ -e /dev/fuse ]] || { echo "multihost.sh: no /dev/fuse: the GlusterFS client needs FUSE" >&2; exit 2; }

missing=()
command -v glusterd >/dev/null || missing+=(glusterfs-server)
command -v mount.glusterfs >/dev/null || missing+=(glusterfs-client)
command -v c++ >/dev/null || missing+=(g++)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work=$(mktemp -d /var/tmp/vorbos-multihost.XXXXXX)
volume=vorbosmh$$
host_a=$work/host-a host_b=$work/host-b
mkdir -p "$work/brick" "$host_a" "$host_b" "$work/local"
glusterd_pid=''
volume_made=0

gluster_cli() { gluster --mode=script "$@" >/dev/null; }

tear_down() {
  set +e
  cd /
  for mnt in "$host_a" "$host_b"; do
    mountpoint -q "$mnt" && { umount "$mnt" || umount -l "$mnt"; }
  done
  if [[ $volume_made -eq 1 ]]; then
    gluster_cli volume stop "$volume" force
    gluster_cli volume delete "$volume"
  fi
  if [[ -n $glusterd_pid ]]; then
    kill "$glusterd_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$glusterd_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
  local left
  left=$(mount | grep -c " on $work" || true)
  echo "== torn down: volume $volume gone, $left mounts left under $work"
}
trap tear_down EXIT
trap 'exit 130' INT TERM

echo "== building the driver"
c++ -std=c++20 -O2 -I"$root" -o "$work/driver" "$root"/bench/multihost_{driver,callers,check}.cc

if pgrep -x glusterd >/dev/null; then
  echo "== glusterd already running: using it"
else
  glusterd -p "$work/glusterd.pid" --log-file="$work/glusterd.log"
  for _ in $(seq 50); do [[ -s $work/glusterd.pid ]] && break; sleep 0.1; done
  glusterd_pid=$(cat "$work/glusterd.pid")
  for _ in $(seq 50); do gluster --mode=script volume list >/dev/null 2>&1 && break; sleep 0.2; done
fi

# GlusterFS refuses "localhost" for a brick; this machine's own name will do.
server=$(hostname)
getent hosts "$server" >/dev/null || server=$(hostname -I | awk '{print $1}')
gluster_cli volume create "$volume" "$server:$work/brick" force
volume_made=1
gluster_cli volume start "$volume"

mount_both() {
  for mnt in "$host_a" "$host_b"; do
    mount -t glusterfs ${1:+-o "$1"} "$server:/$volume" "$mnt"
  done
}
unmount_both() {
  for mnt in "$host_a" "$host_b"; do umount "$mnt"; done
}

driver() { "$work/driver" "$@" --vorbos "$vorbos" --vorbtrim "$vorbtrim"; }

# One round: the contention test through both mounts, then one node alone
# saving through the shared directory and through a local one.
round() {
  local label=$1
  driver contention --label "$label" --dir "$host_a/$label" --dir "$host_b/$label"
  driver saves --label "$label shared" --dir "$host_a/$label-saves"
  driver saves --label "$label local " --dir "$work/local/$label-saves"
}

echo "== programs: $vorbos, $vorbtrim"
echo "== GlusterFS $(glusterfs --version | head -1 | awk '{print $2}'), volume $volume on $server:$work/brick"
echo "== reference: the same test in one local directory"
driver contention --label "local" --dir "$work/local/contention" --dir "$work/local/contention"

echo "== two clients at their defaults"
mount_both ''
for i in $(seq "$rounds"); do round "default-$i"; done
unmount_both

echo "== two clients at their defaults but for performance.stat-prefetch and performance.quick-read off"
for option in stat-prefetch quick-read; do gluster_cli volume set "$volume" "performance.$option" off; done
mount_both ''
for i in $(seq "$fewest_rounds"); do round "fewest-$i"; done
unmount_both

echo "== two clients with every cache off"
for option in write-behind read-ahead readdir-ahead io-cache open-behind quick-read stat-prefetch nl-cache; do
  gluster_cli volume set "$volume" "performance.$option" off
done
mount_both entry-timeout=0,attribute-timeout=0,negative-timeout=0
for i in $(seq "$cold_rounds"); do round "cold-$i"; done
unmount_both
