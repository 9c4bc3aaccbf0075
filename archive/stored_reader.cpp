#include "archive/stored_reader.h"

#include <string.h>

#include "integrity/crc32.h"

static const DWORD kStop = 0xFFFFFFFFu;

// The SHA-256 is the digest thread's, where there is one; the CRC-32 is
// always taken in the caller's thread, right after the read, while the block
// is still in the processor's cache: read again from memory by the other
// thread it would cost that thread several times as much.
static void Digest(StoredReader* r, const unsigned char* data, DWORD count)
{
    if (r->sha256)
        Sha256Update(&r->sha, data, count);
}

// The digest thread: takes the blocks in the order they were read. A 32-bit
// thread may start with its stack aligned to 4 bytes only; the vector code
// below it wants 16.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
static DWORD WINAPI DigestThread(void* arg)
{
    StoredReader* r = (StoredReader*)arg;
    for (;;) {
        WaitForSingleObject(r->filled, INFINITE);
        const unsigned slot = r->consumed % r->count;
        const DWORD len = r->lens[slot];
        if (len == kStop)
            return 0;
        Digest(r, r->slots + (size_t)slot * SR_BLOCK, len);
        ++r->consumed;
        ReleaseSemaphore(r->free, 1, NULL);
    }
}

static int TwoProcessors()
{
    DWORD_PTR mine = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &system))
        return 0;
    return (mine & (mine - 1)) != 0; // more than one bit
}

int sr_Open(StoredReader* r, HANDLE src, int withSha256)
{
    memset(r, 0, sizeof *r);
    r->src = src;
    r->sha256 = withSha256;
    Sha256Init(&r->sha);
    // The CRC alone is cheaper than handing blocks to another thread; the
    // SHA-256 is not, where a second processor can take it.
    if (withSha256 && TwoProcessors()) {
        r->filled = CreateSemaphoreA(NULL, 0, SR_SLOTS, NULL);
        r->free = CreateSemaphoreA(NULL, SR_SLOTS, SR_SLOTS, NULL);
    }
    // Without a thread one block will do.
    r->count = r->filled && r->free ? SR_SLOTS : 1;
    r->slots = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)r->count * SR_BLOCK);
    if (!r->slots)
        return 0;
    if (r->count > 1)
        r->thread = CreateThread(NULL, 64 * 1024, DigestThread, r, 0, NULL);
    return 1;
}

// The next free block: one the digest is done with.
static unsigned char* TakeSlot(StoredReader* r, unsigned* slot)
{
    if (r->thread)
        WaitForSingleObject(r->free, INFINITE);
    *slot = r->produced % r->count;
    return r->slots + (size_t)*slot * SR_BLOCK;
}

static void HandOver(StoredReader* r, unsigned slot, DWORD len)
{
    r->crc = Crc32Update(r->crc, r->slots + (size_t)slot * SR_BLOCK, len);
    r->lens[slot] = len;
    ++r->produced;
    if (r->thread) {
        ReleaseSemaphore(r->filled, 1, NULL);
    } else {
        Digest(r, r->slots + (size_t)slot * SR_BLOCK, len);
        ++r->consumed;
    }
}

const unsigned char* sr_Read(StoredReader* r, DWORD count, DWORD* got, BOOL* ok)
{
    unsigned slot;
    unsigned char* block = TakeSlot(r, &slot);
    *got = 0;
    *ok = ReadFile(r->src, block, count, got, NULL);
    const DWORD why = GetLastError();
    HandOver(r, slot, *got);
    SetLastError(why);
    return block;
}

void sr_Add(StoredReader* r, const void* data, DWORD count)
{
    unsigned slot;
    unsigned char* block = TakeSlot(r, &slot);
    memcpy(block, data, count);
    HandOver(r, slot, count);
}

// Waits until the digest has taken every block handed over.
static void Drain(StoredReader* r)
{
    if (!r->thread)
        return;
    for (unsigned i = 0; i < r->count; ++i)
        WaitForSingleObject(r->free, INFINITE);
    ReleaseSemaphore(r->free, (LONG)r->count, NULL);
}

uint32_t sr_Crc(StoredReader* r)
{
    return r->crc;
}

void sr_Sha256(StoredReader* r, unsigned char out[SHA256_LEN])
{
    Drain(r);
    Sha256Final(&r->sha, out);
}

void sr_Close(StoredReader* r)
{
    if (r->thread) {
        unsigned slot;
        TakeSlot(r, &slot);
        r->lens[slot] = kStop;
        ReleaseSemaphore(r->filled, 1, NULL);
        WaitForSingleObject(r->thread, INFINITE);
        CloseHandle(r->thread);
        r->thread = NULL;
    }
    if (r->filled)
        CloseHandle(r->filled);
    if (r->free)
        CloseHandle(r->free);
    r->filled = r->free = NULL;
    if (r->slots)
        HeapFree(GetProcessHeap(), 0, r->slots);
    r->slots = NULL;
}
