#!/usr/bin/env bash
# A crashing program under Wine must end at once with its exception code, not
# wait for a debugger or a crash dialog until the test's time-out: both with
# nothing but the system core loaded and with user32 loaded, as in every test
# program (there the platform may first ask on screen whether to debug).
# Arguments: the build tree's wine-run, a program that crashes (given
# "user32", it loads user32 first).
set -uo pipefail
fail=0
for mode in plain user32; do
  args=()
  [ "$mode" = plain ] || args=("$mode")
  start=$(date +%s)
  timeout 60 "$1" "$2" "${args[@]}" >/dev/null 2>&1
  rc=$?
  echo "$mode: crashing program ended with $rc after $(( $(date +%s) - start )) s"
  # The exit status is the low byte of the exit code, 0xC0000005.
  if [ "$rc" -eq 124 ]; then
    echo "FAIL: $mode: still waiting after 60 s"; fail=1
  elif [ "$rc" -ne 5 ]; then
    echo "FAIL: $mode: ended with $rc, not with the access violation's code (0xC0000005: 5)"; fail=1
  fi
done
exit $fail
