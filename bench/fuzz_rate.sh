#!/usr/bin/env bash
# Runs per second of each fuzz target on one core, for one or more fuzz
# builds side by side (build-fuzz of scripts/fuzz.sh, or another tree's):
#
#   bench/fuzz_rate.sh [-t SECONDS] [-c CORPUS_DIR] BUILD_DIR... [-- TARGET...]
#
# Every build starts each target from a copy of the same corpus (the
# target's directory under CORPUS_DIR, by default fuzz/seeds and
# fuzz/regressions) with the same random seed, for SECONDS (default 30),
# one process each, one after the other, so they share the machine alike.
# Goal: 2,000 runs a second or more for every target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
corpus_root=
while getopts "t:c:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    c) corpus_root=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-c CORPUS_DIR] BUILD_DIR... [-- TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
builds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do builds+=("$(cd "$1" && pwd)"); shift; done
[ "${1:-}" = -- ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(control_file drop_file message_listing caller_keys alias_lookup telnet_keys door_session
                                 watch_view watch_server)
[ ${#builds[@]} -gt 0 ] || builds=("$PWD/build-fuzz")

work=$(mktemp -d /tmp/fuzz_rate.XXXXXX)
trap 'rm -rf "$work"' EXIT

printf '%-18s' target
for b in "${builds[@]}"; do printf ' %26s' "$(basename "$(dirname "$b")")/$(basename "$b")"; done
printf '   runs a second, %s s each\n' "$seconds"
for target in "${targets[@]}"; do
  printf '%-18s' "$target"
  for b in "${builds[@]}"; do
    binary=$b/fuzz/${target}_fuzzer
    if [ ! -x "$binary" ]; then printf ' %26s' none; continue; fi
    corpus=$work/corpus
    rm -rf "$corpus" && mkdir -p "$corpus"
    if [ -n "$corpus_root" ]; then
      cp -r "$corpus_root/$target/." "$corpus/" 2>/dev/null || true
    else
      for dir in fuzz/seeds/$target fuzz/regressions/$target; do
        [ -d "$dir" ] && cp "$dir"/* "$corpus"/ 2>/dev/null || true
      done
    fi
    [ -n "$(ls -A "$corpus")" ] || printf 'seed' >"$corpus/seed"
    runs=$(cd "$work" && "$binary" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
             -print_final_stats=1 -artifact_prefix="$work/" "$corpus" 2>&1 |
           awk '/stat::number_of_executed_units/ { print $2 }')
    printf ' %26d' $(( ${runs:-0} / seconds ))
  done
  printf '\n'
done
