#!/usr/bin/env bash
# A bootstrap made by "pelmotool build-setup", signed as a release is signed
# (Authenticode, appended after the payload), must still verify and install.
# The certificate is a throw-away one made here with openssl.
# Arguments: the build tree's wine-run, the bin directory, the Wine prefix.
# The prefix the test runs under (WINEPREFIX) wins over the one given, and
# the programs run there too, so what is checked is where they ran.
set -euo pipefail
wine_run=$1
bin=$2
prefix=${WINEPREFIX:-$3}
export PELMO_WINEPREFIX=$prefix
dir=$(mktemp -d /tmp/pelmo_sign.XXXXXX)
trap 'rm -rf "$dir"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
fail() { echo "FAIL: $*"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Pelmo Test Signing" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null

mkdir "$dir/payload"
cp "$bin/fixture_companion.exe" "$dir/payload/kolApxSvr.exe"
cp "$bin/fixture_installer.exe" "$dir/payload/PelmoSetup.exe"
printf 'signed payload\r\n' >"$dir/payload/readme.txt"
# Stamped as a release is, with a product name long enough to move the version
# block to the end of the resource section (the section after it shifts).
"$wine_run" "$bin/pelmotool.exe" build-setup --version 3.1.4.159 \
  --product "Pelmo Network Access Client, signed release build of the test suite for the bootstrap" \
  "$(win "$bin/Setup.exe")" "$(win "$dir/boot.exe")" \
  "$(win "$dir/payload/kolApxSvr.exe")" "$(win "$dir/payload/PelmoSetup.exe")" \
  "$(win "$dir/payload/readme.txt")" >/dev/null

i686-w64-mingw32-objdump -x "$dir/boot.exe" >"$dir/objdump.txt" 2>&1 || fail "objdump cannot read the stamped image"
grep -q "Entry 2 .* Resource Directory \[.rsrc\]" "$dir/objdump.txt" || fail "objdump finds no resource directory"
strings -el "$dir/boot.exe" | grep -qx '3.1.4.159' || fail "the stamped version text is missing"

osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -n "Pelmo Setup" -h sha256 \
  -in "$dir/boot.exe" -out "$dir/signed.exe" >/dev/null
[ "$(stat -c %s "$dir/signed.exe")" -gt "$(stat -c %s "$dir/boot.exe")" ] || fail "signing appended nothing"
osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/signed.exe" >"$dir/verify.txt" 2>&1 ||
  { cat "$dir/verify.txt"; fail "osslsigncode verify refused the signed bootstrap"; }
echo "ok   osslsigncode verify accepts the signed bootstrap"

listing=$("$wine_run" "$bin/pelmotool.exe" list "$(win "$dir/signed.exe")" 307200 | tr -d '\r')
follow=$(( $(stat -c %s "$dir/signed.exe") - $(stat -c %s "$dir/boot.exe") ))
want=$(printf 'kolApxSvr.exe\t%s\nPelmoSetup.exe\t%s\nreadme.txt\t16\nend marker: %s byte(s) follow' \
  "$(stat -c %s "$dir/payload/kolApxSvr.exe")" "$(stat -c %s "$dir/payload/PelmoSetup.exe")" "$(( follow + 20 ))")
[ "$(echo "$listing" | head -n -2)" = "$want" ] || fail "pelmotool list of the signed bootstrap: '$listing', want '$want'"
trailer=$(echo "$listing" | tail -n 2 | head -n 1)
case "$trailer" in
  "trailer: archive of "*" bytes, CRC-32 "*"; $follow byte(s) follow it") ;;
  *) fail "pelmotool list: trailer line '$trailer'" ;;
esac
# The digest bound into the stub covers what build-setup wrote, not the
# signature appended later: still a match.
binding=$(echo "$listing" | tail -n 1)
digest=$(tail -c +307201 "$dir/boot.exe" | sha256sum | cut -d' ' -f1)
[ "$binding" = "binding: SHA-256 $digest; the archive matches" ] || fail "pelmotool list: binding line '$binding'"
echo "ok   pelmotool list shows the entries, the intact trailer, the $follow signature bytes after it and the binding"

# Install with the signed bootstrap.
rm -rf "$prefix/drive_c/tmp/PelmoSetup0"
export PELMO_RECORD PELMO_COMPANION_MS=200 PELMO_INSTALLER_MS=300
PELMO_RECORD=$(win "$dir/record.txt")
rc=0
"$wine_run" "$dir/signed.exe" || rc=$?
[ "$rc" -eq 0 ] || fail "the signed bootstrap exited with $rc"
record=$(tr -d '\r' <"$dir/record.txt" 2>/dev/null | cut -d' ' -f1,2 | tr '\n' ',')
[ "$record" = "companion start,companion end,installer start,installer end," ] ||
  fail "programs started: '$record'"
cmp -s "$dir/payload/PelmoSetup.exe" "$prefix/drive_c/tmp/PelmoSetup0/PelmoSetup.exe" ||
  fail "PelmoSetup.exe was not unpacked intact"
echo "ok   the signed bootstrap installs: companion, then installer, exit code 0"
