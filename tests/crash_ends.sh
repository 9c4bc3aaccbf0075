#!/usr/bin/env bash
# A crashing program under Wine must end at once with a failure, not wait for
# a debugger or a crash dialog until the test's time-out.
# Arguments: the build tree's wine-run, a program that crashes.
set -uo pipefail
start=$(date +%s)
timeout 120 "$1" "$2" >/dev/null 2>&1
rc=$?
echo "crashing program ended with $rc after $(( $(date +%s) - start )) s"
[ "$rc" -ne 124 ] || { echo "FAIL: it was still waiting after 120 s"; exit 1; }
[ "$rc" -ne 0 ] || { echo "FAIL: a crash reported success"; exit 1; }
