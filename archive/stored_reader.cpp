#include "archive/stored_reader.h"

#include <string.h>

#include "archive/proof.h"
#include "integrity/crc32.h"

static const DWORD kStop = 0xFFFFFFFFu;
// Looks at the other side's counter before sleeping, for about a
// millisecond: a block digests in far less, so a side that is only a little
// ahead never goes to the system, whose wake-ups cost more than a block.
static const unsigned kSpins = 20000;

// The SHA-256 is the digest thread's, where there is one; the CRC-32 is
// always taken in the caller's thread, right after the read, while the block
// is still in the processor's cache: read again from memory by the other
// thread it would cost that thread several times as much.
static void Digest(StoredReader* r, const unsigned char* data, DWORD count)
{
    if (r->sha256)
        Sha256Update(&r->sha, data, count);
}

static LONG Load(volatile LONG* v) { return InterlockedCompareExchange(v, 0, 0); }

// Waits until ready(r) holds: first by looking, then asleep on the event,
// with the flag saying so set before the last look, so that the other side,
// which moves its counter before it reads the flag, cannot miss the sleeper.
static void WaitUntil(StoredReader* r, bool (*ready)(StoredReader*), volatile LONG* waits, HANDLE wake)
{
    for (unsigned i = 0; i < kSpins; ++i) {
        if (ready(r))
            return;
        YieldProcessor();
    }
    while (!ready(r)) {
        InterlockedExchange(waits, 1);
        if (!ready(r))
            WaitForSingleObject(wake, INFINITE);
        InterlockedExchange(waits, 0);
    }
}

static void Wake(volatile LONG* waits, HANDLE wake)
{
    if (Load(waits))
        SetEvent(wake);
}

static bool HasBlock(StoredReader* r) { return Load(&r->produced) != Load(&r->consumed); }
static bool HasRoom(StoredReader* r) { return (unsigned)(Load(&r->produced) - Load(&r->consumed)) < r->count; }
static bool AllTaken(StoredReader* r) { return Load(&r->produced) == Load(&r->consumed); }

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
        WaitUntil(r, HasBlock, &r->digestWaits, r->filled);
        const unsigned slot = (unsigned)Load(&r->consumed) % r->count;
        const DWORD len = r->lens[slot];
        if (len == kStop)
            return 0;
        Digest(r, r->slots + (size_t)slot * SR_BLOCK, len);
        InterlockedIncrement(&r->consumed);
        Wake(&r->readerWaits, r->free);
    }
}

int sr_Open(StoredReader* r, HANDLE src, int withSha256)
{
    memset(r, 0, sizeof *r);
    r->src = src;
    r->sha256 = withSha256;
    Sha256Init(&r->sha);
    // The CRC alone is cheaper than handing blocks to another thread; the
    // SHA-256 is not, where a second processor can take it.
    if (withSha256 && arc_HasSecondProcessor()) {
        r->filled = CreateEventA(NULL, FALSE, FALSE, NULL);
        r->free = CreateEventA(NULL, FALSE, FALSE, NULL);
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
        WaitUntil(r, HasRoom, &r->readerWaits, r->free);
    *slot = (unsigned)Load(&r->produced) % r->count;
    return r->slots + (size_t)*slot * SR_BLOCK;
}

static void HandOver(StoredReader* r, unsigned slot, DWORD len)
{
    if (len != kStop) {
        r->crc = Crc32Update(r->crc, r->slots + (size_t)slot * SR_BLOCK, len);
        r->bytes += len;
    }
    r->lens[slot] = len;
    if (r->thread) {
        InterlockedIncrement(&r->produced); // a full barrier: the length is seen first
        Wake(&r->digestWaits, r->filled);
    } else {
        Digest(r, r->slots + (size_t)slot * SR_BLOCK, len);
        ++r->produced;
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

uint32_t sr_Crc(StoredReader* r)
{
    return r->crc;
}

void sr_Sha256(StoredReader* r, unsigned char out[SHA256_LEN])
{
    // Every block handed over has been digested.
    if (r->thread)
        WaitUntil(r, AllTaken, &r->readerWaits, r->free);
    Sha256Final(&r->sha, out);
}

void sr_Close(StoredReader* r)
{
    if (r->thread) {
        unsigned slot;
        TakeSlot(r, &slot);
        HandOver(r, slot, kStop);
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
