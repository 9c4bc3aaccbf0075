#ifndef TOOLS_PELMOTOOL_ENTRY_TEXT_H
#define TOOLS_PELMOTOOL_ENTRY_TEXT_H
// An entry name as list prints it: an archive from elsewhere may carry
// terminal control bytes (ESC, CR, ...) that would hide or rewrite lines of
// the listing.
#include <string>

// Bytes below 0x20 and 0x7F become \xNN (two upper-case hex digits); a
// backslash that would read as the start of such an escape (followed by x or
// X) becomes \x5C; every other byte, a double-byte character of the ANSI code
// page included, stays as it is. So each output maps back to one name.
std::string EscapeEntryName(const std::string& name);

// Whether the platform lets the unpacker make a file of this name, given the
// sub-directories it passes through: not when the ANSI code page cannot
// convert it, when it holds a control character or one of <>"|?*, or when a
// part of it is empty once its trailing dots and spaces go (as the unpacker
// trims them). The bootstrap refuses such an entry with 165.
bool IsNameThePlatformTakes(const std::string& name);
#endif
