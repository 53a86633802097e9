#!/usr/bin/env bash
# Several hosts sharing one door directory, tried on two network file
# systems, each mounted twice on this machine (two clients, each with its
# own caches, stand in for two hosts): GlusterFS (a one-brick volume, FUSE
# client) at its defaults and with the two settings the README names, and
# CephFS through ceph-fuse at its defaults (one monitor, one OSD on
# memstore, one MDS, auth off, all on 127.0.0.1).
#
# For each: the probe (one process appending through one mount, one trimming
# through the other, counting stale lengths and reads under the lock the way
# the programs took it before and take it now), then rounds of door nodes
# through both mounts, two of them changing their alias, with vorbtrim every
# 200 ms through the first; each round says what the files lost, tore and
# misplaced, the wrong aliases, the exit codes, and what a save cost under
# contention and alone beside a local directory.
#
# On demand, as root (it installs GlusterFS and Ceph from Debian when
# missing, starts them and mounts them); not part of CI. Everything it
# starts or mounts is gone when it ends. This machine's kernel has no NFS
# client or server: NFS is not tried.
#
#   scripts/multihost.sh [--build DIR | --vorbos PATH --vorbtrim PATH]
#                        [--rounds N] [--probe-seconds N] [--no-gluster] [--no-ceph]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
vorbos='' vorbtrim=''
rounds=8 probe_seconds=4 gluster=1 ceph=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --vorbos) vorbos=$2; shift 2 ;;
    --vorbtrim) vorbtrim=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --probe-seconds) probe_seconds=$2; shift 2 ;;
    --no-gluster) gluster=0; shift ;;
    --no-ceph) ceph=0; shift ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "multihost.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
vorbos=$(realpath "${vorbos:-$build/door/vorbos}")
vorbtrim=$(realpath "${vorbtrim:-$build/trim/vorbtrim}")
for program in "$vorbos" "$vorbtrim"; do
  [[ -x $program ]] || { echo "multihost.sh: $program is not a program (build first, or --build DIR)" >&2; exit 2; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "multihost.sh: run as root: it installs, starts and mounts GlusterFS and Ceph" >&2
  exit 2
fi
[[ -e /dev/fuse ]] || { echo "multihost.sh: no /dev/fuse: the FUSE clients need it" >&2; exit 2; }

missing=()
command -v c++ >/dev/null || missing+=(g++)
if [[ $gluster -eq 1 ]]; then
  command -v glusterd >/dev/null || missing+=(glusterfs-server)
  command -v mount.glusterfs >/dev/null || missing+=(glusterfs-client)
fi
if [[ $ceph -eq 1 ]]; then
  for tool in ceph-mon ceph-osd ceph-mds ceph-fuse ceph; do
    command -v $tool >/dev/null || missing+=("$([[ $tool == ceph ]] && echo ceph-common || echo $tool)")
  done
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work=$(mktemp -d /var/tmp/vorbos-multihost.XXXXXX)
host_a=$work/host-a host_b=$work/host-b
mkdir -p "$host_a" "$host_b" "$work/local"
glusterd_pid='' volume='' ceph_conf=''

gluster_cli() { gluster --mode=script "$@" >/dev/null; }
unmount_both() {
  # By the mount table: a client that died leaves a mount that mountpoint
  # cannot look at.
  for mnt in "$host_a" "$host_b"; do
    if grep -q " $mnt " /proc/self/mounts; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  done
}
stop_pid_file() {
  local pid
  [[ -s $1 ]] || return 0
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

tear_down() {
  set +e
  cd /
  unmount_both
  if [[ -n $volume ]]; then
    gluster_cli volume stop "$volume" force
    gluster_cli volume delete "$volume"
  fi
  [[ -n $glusterd_pid ]] && stop_pid_file "$work/glusterd.pid"
  if [[ -n $ceph_conf ]]; then
    for daemon in mds.a osd.0 mon.a; do stop_pid_file "$work/ceph/run/$daemon.pid"; done
  fi
  rm -rf "$work"
  local left
  left=$(mount | grep -c " on $work" || true)
  echo "== torn down: ${volume:+volume $volume gone, }${ceph_conf:+ceph daemons stopped, }$left mounts left under $work"
}
trap tear_down EXIT
trap 'exit 130' INT TERM

echo "== building the driver and the probe"
c++ -std=c++20 -O2 -I"$root" -o "$work/driver" "$root"/bench/multihost_{driver,callers,check}.cc
c++ -std=c++20 -O2 -o "$work/probe" "$root/bench/multihost_probe.cc"

driver() { "$work/driver" "$@" --vorbos "$vorbos" --vorbtrim "$vorbtrim"; }

# The probe the way the programs took the lock before this round (a forced
# statx: refresh 0) and, where they refresh the client's caches now, the way
# they do (refresh 1: on GlusterFS only; on CephFS through ceph-fuse a
# refresh under the lock once left the other client's append waiting for
# good, and the programs do not make it there).
probe() {
  local label=$1
  shift
  mkdir -p "$host_a/$label-probe"
  sleep 1.5
  for refresh in "$@"; do
    echo "$label: $("$work/probe" --append "$host_a/$label-probe/probe.dat" --trim "$host_b/$label-probe/probe.dat" \
      --refresh $refresh --seconds "$probe_seconds")"
  done
}

# One round: the contention test through both mounts, then one node alone
# saving through the shared directory and through a local one.
round() {
  local label=$1
  driver contention --label "$label" --dir "$host_a/$label" --dir "$host_b/$label"
  driver saves --label "$label shared" --dir "$host_a/$label-saves"
  driver saves --label "$label local " --dir "$work/local/$label-saves"
}

echo "== programs: $vorbos, $vorbtrim"
echo "== reference: the same test in one local directory"
driver contention --label "local" --dir "$work/local/contention" --dir "$work/local/contention"

if [[ $gluster -eq 1 ]]; then
  mkdir -p "$work/brick"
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
  volume=vorbosmh$$
  gluster_cli volume create "$volume" "$server:$work/brick" force
  gluster_cli volume start "$volume"
  mount_gluster() { for mnt in "$host_a" "$host_b"; do mount -t glusterfs "$server:/$volume" "$mnt"; done; }

  echo "== GlusterFS $(glusterfs --version | head -1 | awk '{print $2}'), volume $volume on $server:$work/brick"
  echo "== two clients at their defaults"
  mount_gluster
  probe gluster-default 0 1
  for i in $(seq "$rounds"); do round "gluster-default-$i"; done
  unmount_both

  echo "== two clients with the README's settings: performance.stat-prefetch and performance.quick-read off"
  for option in stat-prefetch quick-read; do gluster_cli volume set "$volume" "performance.$option" off; done
  mount_gluster
  probe gluster-readme 0 1
  for i in $(seq "$rounds"); do round "gluster-readme-$i"; done
  unmount_both
  gluster_cli volume stop "$volume" force
  gluster_cli volume delete "$volume"
  volume=''
fi

if [[ $ceph -eq 1 ]]; then
  # One monitor, one OSD keeping its objects in memory, one MDS, no
  # authentication, all on the loopback address, all in the work directory.
  c=$work/ceph
  mkdir -p "$c/mon.a" "$c/osd.0" "$c/mds.a" "$c/run" "$c/log"
  port=$((46000 + $$ % 1000))
  fsid=$(cat /proc/sys/kernel/random/uuid)
  ceph_conf=$c/ceph.conf
  cat > "$ceph_conf" <<CONF
[global]
fsid = $fsid
mon host = v1:127.0.0.1:$port
public addr = 127.0.0.1
auth cluster required = none
auth service required = none
auth client required = none
auth allow insecure global id reclaim = true
mon allow pool size one = true
mon allow pool delete = true
osd pool default size = 1
osd pool default min size = 1
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = 1073741824
ms bind ipv6 = false
run dir = $c/run
log file = $c/log/\$name.log
admin socket = $c/run/\$name.asok
pid file = $c/run/\$name.pid
mon data = $c/mon.\$id
osd data = $c/osd.\$id
mds data = $c/mds.\$id
keyring = $c/keyring
CONF
  ceph_cli() { timeout 60 ceph -c "$ceph_conf" "$@"; }
  ceph-authtool --create-keyring "$c/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
  monmaptool --create --addv a "v1:127.0.0.1:$port" --fsid "$fsid" "$c/monmap" >/dev/null
  ceph-mon -c "$ceph_conf" --mkfs -i a --monmap "$c/monmap" 2>>"$c/log/setup.log"
  ceph-mon -c "$ceph_conf" -i a 2>>"$c/log/setup.log"
  osd_uuid=$(cat /proc/sys/kernel/random/uuid)
  osd=$(ceph_cli osd new "$osd_uuid")
  ceph-osd -c "$ceph_conf" -i "$osd" --mkfs --osd-uuid "$osd_uuid" 2>>"$c/log/setup.log"
  ceph-osd -c "$ceph_conf" -i "$osd" 2>>"$c/log/setup.log"
  for pool in vorbos_meta vorbos_data; do
    ceph_cli osd pool create $pool 8 8 >/dev/null 2>&1
    ceph_cli osd pool set $pool size 1 --yes-i-really-mean-it >/dev/null 2>&1
  done
  ceph_cli fs new vorbosfs vorbos_meta vorbos_data >/dev/null 2>&1
  ceph-mds -c "$ceph_conf" -i a 2>>"$c/log/setup.log" >/dev/null
  for _ in $(seq 60); do ceph_cli mds stat 2>/dev/null | grep -q 'up:active' && break; sleep 1; done
  # Two clients, each its own entity and its own caches.
  ceph-fuse -c "$ceph_conf" --id host-a "$host_a" >/dev/null 2>>"$c/log/setup.log"
  ceph-fuse -c "$ceph_conf" --id host-b "$host_b" >/dev/null 2>>"$c/log/setup.log"
  grep -q " $host_a " /proc/self/mounts && grep -q " $host_b " /proc/self/mounts || { echo "multihost.sh: ceph-fuse did not mount (see $c/log)" >&2; cat "$c/log/setup.log" >&2; exit 1; }

  echo "== CephFS $(ceph --version | awk '{print $3}') through ceph-fuse, two clients at their defaults"
  probe ceph 0
  for i in $(seq "$rounds"); do round "ceph-$i"; done
  unmount_both
fi
