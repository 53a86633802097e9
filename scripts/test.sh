#!/usr/bin/env bash
# Builds everything and runs every test, then builds again into build-asan/
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# there too. Fails when any test fails or a sanitizer reports, in a test or
# in a program a test runs. The man pages are linted among the tests
# (man_pages_lint: scripts/lint-man.sh over build/man/).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)

BUILD_DIR=build-asan scripts/build.sh -DVORBOS_SANITIZE=ON
# Every report goes to a file of its own, whichever process makes it: the
# end-to-end tests run the sanitized programs, whose stderr a test may not
# show, and a report there must fail the run as well.
logs=$PWD/build-asan/sanitizer-reports
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
status=0
(cd build-asan && ctest --output-on-failure -j "$(nproc)" --timeout 300) || status=$?
if [ -n "$(ls -A "$logs")" ]; then
  echo "Sanitizer reports:" >&2
  for report in "$logs"/*; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  exit 1
fi
exit "$status"
