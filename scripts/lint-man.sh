#!/usr/bin/env bash
# Lints man pages: each must pass groff -ww -z -man without one warning and
# render with man -l without a complaint. The test command runs it on the
# pages of the build (build/man/).
#
#   scripts/lint-man.sh PAGE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
for tool in groff man; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/deps.sh installs it" >&2; exit 1; }
done
status=0
for page in "$@"; do
  warnings=$(groff -ww -z -man "$page" 2>&1) || true
  if [ -n "$warnings" ]; then
    echo "$page: groff -ww -z -man warns:" >&2
    echo "$warnings" >&2
    status=1
  fi
  text=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>&1 >/dev/null) || { echo "$page: man -l fails" >&2; status=1; }
  if [ -n "$text" ]; then
    echo "$page: man -l says:" >&2
    echo "$text" >&2
    status=1
  fi
  # A page that renders empty (a broken .TH, say) is no page.
  [ "$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)" -gt 10 ] || { echo "$page: renders (nearly) empty" >&2; status=1; }
done
exit $status
