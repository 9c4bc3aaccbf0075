#ifndef UTL_TEXTCHECK_H
#define UTL_TEXTCHECK_H
// Checks and small edits of 8-bit texts; no platform calls. A null text gives
// 0 (or null) everywhere.

// 1 when none of \ / : * ? " < > | TAB occurs.
int utl_IsValidFileName(const char* text);
// 1 when no two blanks follow each other.
int utl_HasNoDoubleBlank(const char* text);
// 1 when every character is an ASCII letter or digit (the empty text too).
int utl_IsAlnumText(const char* text);
// Removes trailing blanks (code 32 only) in place; returns text.
char* utl_TrimRight(char* text);
// Cuts after the last backslash (keep nonzero) or at it; null for a null or
// empty text or one without a backslash, else text.
char* utl_CutAtLastSeparator(char* text, int keep);
// 1 for an IPv6 address in hexadecimal groups: 1 to 39 characters with a ":",
// groups of at most 4 digits, at most one "::", and 7 single colons without
// "::" or at most 5 with it. Embedded IPv4 forms are not accepted.
int utl_IsIPv6Text(const char* text);
#endif
