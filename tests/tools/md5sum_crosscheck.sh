#!/usr/bin/env bash
# The file digest of the library (through "pelmotool md5", under Wine) must
# agree with the system's md5sum for files around the 2048-byte read chunk and
# a few megabytes, for lengths around the padding boundary (55/56/57 mod 64),
# and for a sparse file just past 4 GiB, whose length does not fit 32 bits.
# Arguments: the build tree's wine-run, pelmotool.exe.
set -euo pipefail
wine_run=$1
tool=$2
dir=$(mktemp -d /tmp/pelmo_md5sum.XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail=0
big=$((4 * 1024 * 1024 * 1024 + 5))
for size in 0 1 55 56 57 63 64 119 120 2048 2049 4194311 $big; do
  f="$dir/f$size.bin"
  if [ "$size" -eq "$big" ]; then
    # Sparse: some data at the start, and the 5 bytes past 4 GiB that a
    # 32-bit length would leave as the whole file.
    head -c 3000 /dev/urandom >"$f"
    printf 'tail!' | dd of="$f" bs=1 seek=$((big - 5)) conv=notrunc status=none
  else
    head -c "$size" /dev/urandom >"$f"
  fi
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
