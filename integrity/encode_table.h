#ifndef INTEGRITY_ENCODE_TABLE_H
#define INTEGRITY_ENCODE_TABLE_H
// Expands each input byte to five bytes through a fixed 128-entry table.
// Output byte j of position i is table[(in[i] + (j + 1) * i) % 128].
// Refuses (0) null pointers, lengths outside 6..20 and a capacity below
// 5 * len; on success *cap becomes 5 * len. No NUL is written.
int EncodeByTable(const unsigned char* in, unsigned len, unsigned char* out, unsigned* cap);
#endif
