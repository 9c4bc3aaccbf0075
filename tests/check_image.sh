#!/usr/bin/env bash
# Checks the built Setup.exe as a file: PE32 GUI for i386, below the payload
# offset, manifest and version texts present, and an import table that names
# only DLLs Windows always loads from the system directory, and not the window
# system or the shell: those are loaded at their first use, by full path.
set -u
exe="$1"
fail=0
say() { echo "$*"; }
bad() { echo "FAIL: $*"; fail=1; }

desc=$(file -b "$exe")
case "$desc" in
  *"PE32 executable (GUI) Intel 80386"*) say "format: $desc" ;;
  *) bad "not a PE32 GUI i386 image: $desc" ;;
esac

size=$(stat -c %s "$exe")
say "size: $size bytes"
[ "$size" -lt 307200 ] || bad "image of $size bytes reaches the payload offset 307200"

grep -aq 'requireAdministrator' "$exe" || bad "manifest lacks requireAdministrator"
grep -aq 'Microsoft.Windows.Common-Controls' "$exe" || bad "manifest lacks the Common Controls dependency"
# Either of these keeps Windows from starting the program at all: uiAccess
# (absent means false) needs a signed image in a protected folder, and an
# architecture other than x86 does not match this i386 image.
ui=$(grep -ao 'uiAccess="[^"]*"' "$exe" | sort -u)
[ -z "$ui" ] || [ "$ui" = 'uiAccess="false"' ] || bad "manifest asks for $ui"
arch=$(grep -ao 'processorArchitecture="[^"]*"' "$exe" | sort -u)
[ -n "$arch" ] || bad "manifest names no processorArchitecture"
for a in $arch; do
  case "$a" in
    'processorArchitecture="X86"' | 'processorArchitecture="x86"') ;;
    *) bad "manifest names $a, not x86" ;;
  esac
done
strings -el "$exe" | grep -qx 'Setup Application' || bad "version text 'Setup Application' missing"
strings -el "$exe" | grep -qx 'Setup.exe' || bad "version text 'Setup.exe' missing"

allowed=" ntdll.dll kernel32.dll advapi32.dll msvcrt.dll "
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || bad "no import table found"
for d in $dlls; do
  case "$allowed" in
    *" $d "*) say "import: $d" ;;
    *) bad "imports $d, which is not a system DLL loaded from the system directory" ;;
  esac
done
if [ $fail -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
