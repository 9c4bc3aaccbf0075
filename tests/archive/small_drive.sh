#!/bin/sh
# Runs the small-drive unpack test: mounts a 1 MB tmpfs, maps it as drive T:
# of the build tree's Wine prefix, runs the test program's SmallDrive cases and
# always takes the drive away again. Needs root; exits 77 (skipped) without.
# Arguments: wine-run, test program, Wine prefix. The prefix the test runs
# under (WINEPREFIX) wins over the one given, and the test program runs there
# too, so that it finds the drive mapped for it.
set -u
winerun=$1 exe=$2 prefix=${WINEPREFIX:-$3}
export PELMO_WINEPREFIX="$prefix"
if [ "$(id -u)" -ne 0 ]; then
  echo "small drive: needs root to mount a tmpfs; skipped"
  exit 77
fi
if [ -e "$prefix/dosdevices/t:" ] || [ -L "$prefix/dosdevices/t:" ]; then
  echo "small drive: drive T: is already mapped in $prefix; skipped"
  exit 77
fi
mnt=$(mktemp -d /tmp/pelmo-smalldrive.XXXXXX)
if ! mount -t tmpfs -o size=1m tmpfs "$mnt"; then
  rmdir "$mnt"
  echo "small drive: cannot mount a tmpfs here; skipped"
  exit 77
fi
cleanup() {
  rm -f "$prefix/dosdevices/t:"
  umount "$mnt" && rmdir "$mnt"
}
trap cleanup EXIT INT TERM
mkdir -p "$prefix/dosdevices"
ln -s "$mnt" "$prefix/dosdevices/t:"
PELMO_SMALL_DRIVE='T:' "$winerun" "$exe" --gtest_filter='SmallDrive.*'
