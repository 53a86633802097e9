#!/usr/bin/env bash
# Builds everything and runs every test, then builds again into build-asan/
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# there too. Fails when a build fails, any test fails or a sanitizer
# reports, in a test or in a program a test runs; both passes run whatever
# the first one found. The man pages are linted among the tests
# (man_pages_lint: scripts/lint-man.sh over build/man/).
#
# The compiler's output goes to BUILD/build.log (its warnings are shown);
# ctest's lines are shown as they come; a summary of both passes ends it,
# with the reason of every skipped test.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh || exit 1

status=0
summary=()
skips=()
total_passed=0 total_failed=0 total_skipped=0

# The skipped tests of a run and their reasons, one "name<TAB>reason" a
# line, from ctest's JUnit file: GoogleTest prints the reason on the line
# after "file:line: Skipped".
skipped_tests() {
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "'\''", s); gsub(/&amp;/, "\\&", s); return s
    }
    /<testcase name="/ {
      match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
      skipped = $0 ~ /status="notrun"/; next_is_reason = 0; told = 0
      next
    }
    skipped && next_is_reason {
      next_is_reason = 0
      if ($0 !~ /^\[  SKIPPED \]/) { print unescape(name) "\t" unescape($0); told = 1 }
      next
    }
    skipped && /: Skipped$/ { next_is_reason = 1; next }
    skipped && /<\/testcase>/ { if (!told) print unescape(name) "\t(no reason given)"; skipped = 0 }
  ' "$1"
}

# run_pass LABEL BUILD_DIR [CMAKE_ARGS...]: builds into BUILD_DIR and runs
# its tests, adding a line to the summary.
run_pass() {
  local label=$1 build=$2
  shift 2
  mkdir -p "$build"
  local log=$build/build.log
  echo "== $label: building in $build/ (compiler output: $log)"
  if ! BUILD_DIR=$build scripts/build.sh "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    summary+=("$label: the build failed (see $log)")
    status=1
    return
  fi
  local warnings
  warnings=$(grep -c 'warning:' "$log")
  if [ "$warnings" -gt 0 ]; then
    echo "$warnings compiler warnings:"
    grep -A3 'warning:' "$log"
  fi

  echo "== $label: running the tests"
  local junit=$PWD/$build/ctest-junit.xml
  rm -f "$junit"
  (cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300 --output-junit "$junit") || status=1
  if [ ! -f "$junit" ]; then
    summary+=("$label: ctest left no results")
    status=1
    return
  fi
  local tests failed skipped
  tests=$(grep -m1 -o 'tests="[0-9]*"' "$junit" | tr -dc 0-9)
  failed=$(grep -m1 -o 'failures="[0-9]*"' "$junit" | tr -dc 0-9)
  skipped=$(grep -m1 -o 'skipped="[0-9]*"' "$junit" | tr -dc 0-9)
  local passed=$((tests - failed - skipped))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  [ "$failed" -eq 0 ] || status=1
  local line="$label: $tests tests run, $passed passed, $failed failed, $skipped skipped"
  [ "$warnings" -eq 0 ] || line+=", $warnings compiler warnings"
  summary+=("$line")
  local name reason
  while IFS=$'\t' read -r name reason; do
    skips+=("$label: $name: $reason")
  done < <(skipped_tests "$junit")
}

run_pass "plain build" build

# Every sanitizer report goes to a file of its own, whichever process makes
# it: the end-to-end tests run the sanitized programs, whose stderr a test
# may not show, and a report there must fail the run as well.
logs=$PWD/build-asan/sanitizer-reports
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
run_pass "ASan+UBSan" build-asan -DVORBOS_SANITIZE=ON
reports=$(find "$logs" -type f | wc -l)
if [ "$reports" -gt 0 ]; then
  echo "Sanitizer reports:" >&2
  for report in "$logs"/*; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  summary+=("ASan+UBSan: $reports sanitizer reports (above, and in $logs)")
  status=1
fi

echo
echo "== Summary"
printf '%s\n' "${summary[@]}"
[ ${#skips[@]} -eq 0 ] || printf 'skipped, %s\n' "${skips[@]}"
echo "summary: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit "$status"
