#ifndef INTEGRITY_BASE64_H
#define INTEGRITY_BASE64_H
// Base64 of RFC 4648, standard alphabet, "=" padding, no line breaks.

// Writes 4 * ceil(len / 3) characters and a NUL to out; len <= 0 gives the
// empty text. Returns 0.
int Base64Encode(const unsigned char* src, char* out, int len);

// Decodes a NUL-terminated text. out must hold 3 * groups + 1 bytes (a NUL is
// written after the decoded bytes); *outLen (when given) gets the decoded
// length. Returns 0, or -1 with *outLen untouched when the text is not valid:
// length not a multiple of 4, a byte outside the alphabet, "=" other than at
// the end of the last group, or a non-pad character after a pad.
int Base64Decode(const char* text, unsigned char* out, unsigned* outLen);
#endif
