#ifndef DRIVER_EARLY_PROOF_H
#define DRIVER_EARLY_PROOF_H
#include <windows.h>

#include "integrity/sha256.h"

// The payload's SHA-256, taken from the first moment of the run on a second
// processor, while the image loads the rest of itself, the gates are asked
// and the payload is written: the unpacker then has no digest of its own to
// take. Taken from a handle of its own that lets nobody write to the file
// until the run ends, so what the unpacker reads later is what was digested.

// Starts the proof when this image is bound to a payload and a second
// processor can take it; otherwise does nothing. Writes no log line.
void StartOwnPayloadProof();
// Whether a proof runs on the very file image is open on.
int OwnPayloadProofIsOf(HANDLE image);
// Waits for the proof: 1 with the digest of the first covered bytes of the
// payload, when the proof covers exactly that many; 0 otherwise (no proof,
// a failed read, or an archive it walked differently; digest may then hold
// anything), and the caller takes the digest itself.
int OwnPayloadProofResult(unsigned long long covered, unsigned char digest[SHA256_LEN]);
// Stops the proof if it still runs and closes its handle.
void EndOwnPayloadProof();
#endif
