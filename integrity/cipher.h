#ifndef INTEGRITY_CIPHER_H
#define INTEGRITY_CIPHER_H
// The stored text form of passwords: DES-ECB under the fixed key "tamber37"
// with PKCS #5 padding, written as Base64. Equal data give equal texts, so
// passwords are compared in this form.

// Result codes of utl_EncryptText: 0 done; 1 key; 2 out area too small for the
// text form; 3 encryption refused; 4 no memory; 5 encoding failed.
// The text form of len bytes needs (N / 3) * 4 + 4 < outSize, N = len - len % 8 + 8,
// so a 128-byte area takes up to 87 bytes. On a code other than 0 the out area
// is untouched.
int utl_EncryptText(char* out, unsigned outSize, const unsigned char* data, unsigned len);

// Result codes of utl_DecryptText: 0 done (*len = plaintext size, no NUL);
// 1 key; 4 empty text, null argument or no memory; 5 not valid Base64;
// 6 ciphertext not a multiple of 8, larger than the capacity allows, or its
// plaintext longer than the capacity or badly padded. *len is the capacity on
// entry and keeps it on every code but 0; out is never written past it.
int utl_DecryptText(unsigned char* out, unsigned* len, const char* text);
#endif
