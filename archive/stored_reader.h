#ifndef ARCHIVE_STORED_READER_H
#define ARCHIVE_STORED_READER_H
// Reads an archive's bytes as stored and digests them: the SHA-256 on a second
// thread, so that it overlaps the unmixing and writing the caller does
// meanwhile, the CRC-32 in the caller's thread as each block comes in. Every
// byte read passes each digest once, in order.
#include <windows.h>
#include <stdint.h>

#include "integrity/sha256.h"

enum {
    SR_SLOTS = 16,             // blocks in flight between reader and digest
    // The largest read. Small, so that the blocks in flight stay in the
    // processors' caches: going out to memory costs more than the extra
    // hand-overs, which need no call to the system.
    SR_BLOCK = 64 * 1024
};

struct StoredReader {
    HANDLE src;
    unsigned char* slots;      // count blocks of SR_BLOCK bytes
    unsigned count;            // SR_SLOTS with a digest thread, else 1
    DWORD lens[SR_SLOTS];
    // Blocks handed over and blocks digested so far. Each side waits for the
    // other by looking at these first, and sleeps on its event only after
    // saying so in its waiting flag: a wait that goes to the system costs
    // more than a block's digest.
    volatile LONG produced, consumed;
    volatile LONG digestWaits, readerWaits;
    HANDLE thread, filled, free; // auto-reset events
    Sha256Ctx sha;
    uint32_t crc;              // the caller's thread's only
    unsigned long long bytes;  // read or added so far
    int sha256;                // whether the SHA-256 is taken at all
};

// Starts a reader of src at its current file pointer. withSha256 0 takes the
// CRC-32 alone, in the caller's thread; the SHA-256 is taken on a second
// thread, or in the caller's when none can be had.
// 0 when there is no memory for the blocks.
int sr_Open(StoredReader* r, HANDLE src, int withSha256);
// Reads up to count (at most SR_BLOCK) bytes. The block stays valid, and must
// not be written to, until the next call. *ok is ReadFile's answer; the last
// error is left as ReadFile left it.
const unsigned char* sr_Read(StoredReader* r, DWORD count, DWORD* got, BOOL* ok);
// Adds bytes that were read otherwise (at most SR_BLOCK) to the digests.
void sr_Add(StoredReader* r, const void* data, DWORD count);
// The CRC-32 of every byte read or added so far.
uint32_t sr_Crc(StoredReader* r);
// The SHA-256 of every byte read or added so far (waits for the digest). No
// byte may be read or added afterwards.
void sr_Sha256(StoredReader* r, unsigned char out[SHA256_LEN]);
// Ends the thread and frees the blocks; safe after a failed sr_Open.
void sr_Close(StoredReader* r);
#endif
