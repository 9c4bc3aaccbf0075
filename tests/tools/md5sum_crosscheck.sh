#!/usr/bin/env bash
# The file digest of the library (through "pelmotool md5", under Wine) must
# agree with the system's md5sum for files around the 2048-byte read chunk and
# a few megabytes. Arguments: the build tree's wine-run, pelmotool.exe.
set -euo pipefail
wine_run=$1
tool=$2
dir=$(mktemp -d /tmp/pelmo_md5sum.XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail=0
for size in 0 1 2048 2049 4194311; do
  f="$dir/f$size.bin"
  head -c "$size" /dev/urandom >"$f"
  want=$(md5sum "$f" | cut -d' ' -f1)
  got=$("$wine_run" "$tool" md5 "Z:${f//\//\\}" | tr -d '\r')
  if [ "$got" = "$want" ]; then
    echo "ok   $size bytes $got"
  else
    echo "FAIL $size bytes: pelmotool '$got', md5sum '$want'"
    fail=1
  fi
done
exit $fail
