#include "driver/early_proof.h"

#include "archive/format.h"
#include "archive/proof.h"
#include "driver/binding.h"
#include "driver/own_image.h"
#include "secure/secure.h"
#include "utl/handles.h"

static ArcProof s_proof;

void StartOwnPayloadProof()
{
    unsigned char bound[ARC_DIGEST_LEN];
    if (!ReadOwnBinding(bound) || !arc_HasSecondProcessor())
        return;
    // The module path and its volume, on the heap: the image carries no
    // buffers of this size.
    HeapBlock block(2 * MODULE_PATH_CAP * sizeof(wchar_t));
    wchar_t* const modulePath = (wchar_t*)block.get();
    if (!modulePath)
        return;
    wchar_t* const volume = modulePath + MODULE_PATH_CAP;
    const DWORD len = GetModuleFileNameW(NULL, modulePath, MODULE_PATH_CAP);
    if (len == 0 || len >= MODULE_PATH_CAP)
        return;
    // The proof and the unpacker each read the payload. From a local drive
    // the second read comes from the file cache; a network client need not
    // keep what it read, so there the payload is read once, as the unpacker
    // digests it.
    if (!GetVolumePathNameW(modulePath, volume, MODULE_PATH_CAP) || GetDriveTypeW(volume) == DRIVE_REMOTE)
        return;
    // Read sharing only, as the unpacker's own handle: no writer can open
    // the file while this handle is open. Renaming and deleting stay free,
    // so a file that took the name later is told apart by its identity.
    HANDLE h = CreateFileW(modulePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    arc_StartProof(&s_proof, h, ARC_SETUP_OFFSET);
}

int OwnPayloadProofIsOf(HANDLE image)
{
    SecFileId mine, theirs;
    return s_proof.thread && sec_FileIdOf(s_proof.file, &mine) && sec_FileIdOf(image, &theirs) &&
           sec_SameFileId(mine, theirs);
}

int OwnPayloadProofResult(unsigned long long covered, unsigned char digest[SHA256_LEN])
{
    unsigned long long proofCovered = 0;
    return arc_ProofResult(&s_proof, digest, &proofCovered) && proofCovered == covered;
}

void EndOwnPayloadProof()
{
    arc_EndProof(&s_proof);
}
