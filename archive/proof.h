#ifndef ARCHIVE_PROOF_H
#define ARCHIVE_PROOF_H
// The SHA-256 of an archive as stored in a file, taken on a thread of its own
// from a handle of its own, while the caller does other work: the bytes the
// unpacker's digest covers (the archive from its offset through the end
// marker, and the trailer after it when there is one), found by walking the
// entries' length fields. Only meaningful while nobody can write to the file
// (the handle given shares no write), so that the bytes the unpacker reads
// later are these.
#include <windows.h>

#include "integrity/sha256.h"

struct ArcProof {
    HANDLE file;      // the proof's own handle
    HANDLE thread;
    HANDLE begun;     // set by the thread when it runs its own code
    HANDLE done;      // set by the thread once its result stands
    unsigned char* buf; // the thread's block, allocated before it starts
    DWORD offset;
    volatile LONG stop;
    // Set by the thread before it ends.
    int ok;
    unsigned long long covered; // bytes digested, from offset on
    unsigned char digest[SHA256_LEN];
};

// Starts the proof of the archive at offset in file, which the proof takes
// over (it is closed by arc_EndProof). 0 (file closed) when no thread can be
// started.
int arc_StartProof(ArcProof* p, HANDLE file, DWORD offset);
// Waits for the proof: 1 with the digest and the number of bytes it covers;
// 0 when the archive could not be walked or read to its end.
int arc_ProofResult(ArcProof* p, unsigned char digest[SHA256_LEN], unsigned long long* covered);
// Stops the proof if it still runs and lets everything go; safe on a proof
// that was never started (zeroed) or ended already.
void arc_EndProof(ArcProof* p);

// 1 when this process may run on more than one processor: only then does a
// digest on a thread of its own overlap anything.
int arc_HasSecondProcessor();

// The SHA-256 of length bytes of file from offset on, read in this thread
// (the file pointer moves). 0 on a failed or short read.
int arc_DigestRange(HANDLE file, DWORD offset, unsigned long long length, unsigned char digest[SHA256_LEN]);
#endif
