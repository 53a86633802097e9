#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them, on
# demand (never in CI):
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [TARGET...]
#
# Each target (all of them when none is named: control_file drop_file
# message_listing caller_keys alias_lookup telnet_keys door_session
# watch_view watch_server) runs
# for SECONDS (default 60) in JOBS parallel processes (default: half the
# cores). The corpora grow in build-fuzz/corpus/TARGET, starting from
# fuzz/seeds, fuzz/regressions and, for the drop files, the fixtures and the
# real drop files of shared/samples.
# Crashes, hangs and leaks land in build-fuzz/findings/TARGET; once the fault
# is fixed, the input goes into fuzz/regressions/TARGET, where the tests run
# it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j JOBS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(control_file drop_file message_listing caller_keys alias_lookup telnet_keys door_session
                                 watch_view watch_server)

if ! command -v clang++ >/dev/null; then
  echo "The fuzzers need clang with libFuzzer: apt-get install clang" >&2
  exit 1
fi

build=build-fuzz
CXX=clang++ BUILD_DIR=$build scripts/build.sh -DVORBOS_FUZZ=ON -DVORBOS_TESTS=OFF

# The drop-file target takes the BBS type as its first byte (the index in
# its table, from 0 for LOCAL) and the node number as the second.
drop_seeds() {
  local out=$build/corpus/drop_file
  local -A index=(
    [DORINFO1.DEF]=1 [CHAIN.TXT]=3 [INFO.BBS]=6 [CALLINFO.BBS]=7 [DOOR.SYS]=9
    [SFDOORS.DAT]=10 [JUMPER.DAT]=11 [TRIBBS.SYS]=12 [DOOR32.SYS]=13)
  local file name kind
  while IFS= read -r file; do
    name=$(basename "$file" | tr a-z A-Z)
    case $file in */door32/*) name=DOOR32.SYS ;; esac
    case $name in DORINFO*.DEF) name=DORINFO1.DEF ;; esac
    kind=${index[$name]:-}
    [ -n "$kind" ] || continue
    { printf "\\x$(printf %02x "$kind")\\x01"; cat "$file"; } >"$out/seed-$(echo "$file" | tr /. __)"
  done < <(find kit/config/testdata ../shared/samples/dropfiles -type f 2>/dev/null)
  # A PCBoard system file of each layout (old: 2, new: 4 and 8): a caller
  # with ANSI at 19200 on COM1 with 45 minutes.
  for kind in 2 4 8; do
    { printf "\\x$(printf %02x $kind)\\x01"
      if [ $kind = 2 ]; then
        printf '%-10s19%-2s%-25s%-18s1%-14s' '' '' 'JOHN SMITH' '' ''
        printf '\x00\xc0\x28\x8c\x00\x00\x00\x00\x00\x00\x00\x00%-44s' ''
      else
        printf '%-11sY 19200%-7s%-15s%-44s%-25s' '' '' 'JOHN' '' 'JOHN SMITH'
        printf '\x2d\x00%-14s1 \x02' ''
      fi
    } >"$out/seed-pcboard-$kind"
  done
}

status=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/${target}_fuzzer
  if [ ! -x "$binary" ]; then
    echo "No fuzz target $target" >&2
    exit 2
  fi
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  logs=$build/logs/$target
  mkdir -p "$corpus" "$findings" "$logs"
  for dir in fuzz/seeds/$target fuzz/regressions/$target; do
    [ -d "$dir" ] && cp -n "$dir"/* "$corpus"/ 2>/dev/null || true
  done
  [ "$target" = drop_file ] && drop_seeds
  echo "== $target: $seconds s in $jobs jobs"
  (cd "$logs" && "$OLDPWD/$binary" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$OLDPWD/$findings/" "$OLDPWD/$corpus" >/dev/null 2>&1) || true
  # Only the inputs that add coverage stay in the corpus.
  rm -rf "$corpus.min"
  mkdir "$corpus.min"
  if "$binary" -merge=1 "$corpus.min" "$corpus" >"$logs/merge.log" 2>&1; then
    rm -rf "$corpus"
    mv "$corpus.min" "$corpus"
  else
    rm -rf "$corpus.min"
  fi
  found=$(find "$findings" -type f | wc -l)
  grep -h "stat::number_of_executed_units\|stat::new_units_added" "$logs"/fuzz-*.log 2>/dev/null |
    awk '{ sum[$1] += $2 } END { for (k in sum) print "   " k, sum[k] }'
  echo "   corpus: $(find "$corpus" -type f | wc -l) inputs, findings: $found (in $findings)"
  [ "$found" -eq 0 ] || status=1
done
exit $status
