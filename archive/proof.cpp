#include "archive/proof.h"

#include <string.h>

#include "archive/format.h"
#include "archive/mix.h"
#include "archive/trailer.h"
#include "utl/handles.h"

enum {
    PROOF_BLOCK = 64 * 1024,
    PROOF_BEGIN_WAIT_MS = 1000 // a thread that is not running by then runs later
};

namespace {

bool ReadAt(HANDLE file, unsigned long long at, void* buf, DWORD count, DWORD* got)
{
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)at;
    *got = 0;
    return SetFilePointerEx(file, to, NULL, FILE_BEGIN) && ReadFile(file, buf, count, got, NULL);
}

bool ReadExactly(HANDLE file, unsigned long long at, void* buf, DWORD count)
{
    DWORD got = 0;
    return ReadAt(file, at, buf, count, &got) && got == count;
}

// How many bytes from offset on the unpacker's digest takes: the magic and
// every entry up to and with the end marker, then a trailer that starts
// right after it; without an end marker, everything to the end of the file.
// The same decisions the unpacker makes, on the length fields alone. 0 when
// an entry runs past the end or cannot be read: the unpacker then fails too.
bool Walk(HANDLE file, DWORD offset, volatile LONG* stop, unsigned long long* covered)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || (unsigned long long)size.QuadPart <= offset)
        return false;
    const unsigned long long archiveLen = (unsigned long long)size.QuadPart - offset;
    unsigned long long total = ARC_MAGIC_LEN;
    if (archiveLen < total)
        return false;
    while (total < archiveLen) {
        if (*stop)
            return false;
        unsigned char head[ARC_ENTRY_HEAD_LEN];
        if (!ReadExactly(file, offset + total, head, sizeof head))
            return false;
        uint32_t nameLen, dataLen; // little-endian host: the stored bytes, as the unpacker reads them
        memcpy(&nameLen, head, ARC_FIELD_LEN);
        memcpy(&dataLen, head + ARC_FIELD_LEN, ARC_FIELD_LEN);
        if (nameLen > ARC_MAX_NAME_LEN)
            return false;
        char name[ARC_MAX_NAME_LEN + 1];
        if (nameLen && !ReadExactly(file, offset + total + ARC_ENTRY_HEAD_LEN, name, nameLen))
            return false;
        MixBuffer((unsigned char*)name, nameLen);
        name[nameLen] = 0;
        total += (unsigned long long)ARC_ENTRY_HEAD_LEN + nameLen + dataLen;
        if (total > archiveLen)
            return false;
        if (strcmp(name, ARC_END_NAME) == 0) {
            // A trailer belongs to the digest; other bytes there do not.
            unsigned char t[ARC_TRAILER_LEN];
            const unsigned long long left = archiveLen - total;
            const DWORD want = left < (unsigned long long)ARC_TRAILER_LEN ? (DWORD)left : (DWORD)ARC_TRAILER_LEN;
            DWORD got = 0;
            int intact = 0;
            uint32_t len = 0, crc = 0;
            if (want && ReadAt(file, offset + total, t, want, &got) && ArcReadTrailer(t, got, &intact, &len, &crc))
                total += got;
            break;
        }
    }
    *covered = total;
    return true;
}

bool Digest(HANDLE file, DWORD offset, unsigned long long length, unsigned char* buf, volatile LONG* stop,
            unsigned char digest[SHA256_LEN])
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(file, to, NULL, FILE_BEGIN))
        return false;
    Sha256Ctx sha;
    Sha256Init(&sha);
    for (unsigned long long done = 0; done < length;) {
        if (stop && *stop)
            return false;
        const DWORD want = length - done < PROOF_BLOCK ? (DWORD)(length - done) : (DWORD)PROOF_BLOCK;
        DWORD got = 0;
        if (!ReadFile(file, buf, want, &got, NULL) || got != want)
            return false;
        Sha256Update(&sha, buf, got);
        done += got;
    }
    Sha256Final(&sha, digest);
    return true;
}

// A 32-bit thread may start with its stack aligned to 4 bytes only; the
// vector code below it wants 16.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
DWORD WINAPI ProofThread(void* arg)
{
    ArcProof* p = (ArcProof*)arg;
    SetEvent(p->begun);
    unsigned long long covered = 0;
    p->ok = Walk(p->file, p->offset, &p->stop, &covered) &&
            Digest(p->file, p->offset, covered, p->buf, &p->stop, p->digest);
    p->covered = covered;
    // The result is read once this is set, not once the thread has ended:
    // a thread's end waits on every loaded library's detach.
    SetEvent(p->done);
    return 0;
}

void CloseAndClear(HANDLE* h)
{
    if (*h)
        CloseHandle(*h);
    *h = NULL;
}

} // namespace

int arc_StartProof(ArcProof* p, HANDLE file, DWORD offset)
{
    memset(p, 0, sizeof *p);
    p->file = file;
    p->offset = offset;
    // The thread makes no heap calls: a run that ends while it still reads
    // leaves no lock behind.
    p->buf = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, PROOF_BLOCK);
    p->done = CreateEventA(NULL, TRUE, FALSE, NULL);
    p->begun = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (p->buf && p->done && p->begun)
        p->thread = CreateThread(NULL, 64 * 1024, ProofThread, p, 0, NULL);
    if (!p->thread) {
        arc_EndProof(p);
        return 0;
    }
    // A new thread enters its own code only after every loaded library has
    // seen it start, under the loader's lock: the caller, about to load
    // libraries itself, lets it get that far first.
    WaitForSingleObject(p->begun, PROOF_BEGIN_WAIT_MS);
    return 1;
}

int arc_ProofResult(ArcProof* p, unsigned char digest[SHA256_LEN], unsigned long long* covered)
{
    if (!p->thread || WaitForSingleObject(p->done, INFINITE) != WAIT_OBJECT_0 || !p->ok)
        return 0;
    memcpy(digest, p->digest, SHA256_LEN);
    *covered = p->covered;
    return 1;
}

void arc_EndProof(ArcProof* p)
{
    if (p->thread) {
        // Once done is set the thread touches nothing of the proof again.
        InterlockedExchange(&p->stop, 1);
        WaitForSingleObject(p->done, INFINITE);
        CloseAndClear(&p->thread);
    }
    CloseAndClear(&p->done);
    CloseAndClear(&p->begun);
    CloseAndClear(&p->file);
    if (p->buf) {
        HeapFree(GetProcessHeap(), 0, p->buf);
        p->buf = NULL;
    }
}

int arc_HasSecondProcessor()
{
    DWORD_PTR mine = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &system))
        return 0;
    return (mine & (mine - 1)) != 0; // more than one bit
}

int arc_DigestRange(HANDLE file, DWORD offset, unsigned long long length, unsigned char digest[SHA256_LEN])
{
    HeapBlock buf(PROOF_BLOCK);
    return buf.get() && Digest(file, offset, length, (unsigned char*)buf.get(), NULL, digest);
}
