#ifndef UTL_HEXDUMP_H
#define UTL_HEXDUMP_H
#include "utl/text.h"

// Appends the dump text of len bytes to out: lines of 16 bytes, each
// "%08Xh:  " (line number), "%02X " per byte, ";  ", the printable bytes
// (32..126, others as '.') and "\r\n"; a short last line is padded so the
// separator keeps its column. Returns false when memory ran out (what was
// built so far stays in out).
bool HexDumpAppend(Text& out, const unsigned char* data, unsigned len);
#endif
