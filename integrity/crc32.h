#ifndef INTEGRITY_CRC32_H
#define INTEGRITY_CRC32_H
// CRC-32 as zip and PNG use it: reflected polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF. "123456789" gives 0xCBF43926.
#include <stddef.h>
#include <stdint.h>

// Continues a CRC over more bytes; start with crc 0. Bytes may come in pieces
// of any size: Crc32Update(Crc32Update(0, a), b) is the CRC of a followed by b.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t len);

// The same with the eight-table method alone, which serves processors without
// carry-less multiplication (and checks the faster method in tests).
uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t len);

// The CRC of A followed by B, from the CRC of A, the CRC of B and B's length,
// without the bytes themselves.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB);
#endif
