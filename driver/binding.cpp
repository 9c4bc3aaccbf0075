#include "driver/binding.h"

#include "archive/format.h"

// Found by its tag and filled by the release tool after the link; zeros
// after the tag until then. The linker keeps it because ReadOwnBinding reads
// it.
extern const unsigned char g_payloadBinding[ARC_BIND_SLOT_LEN];
const unsigned char g_payloadBinding[ARC_BIND_SLOT_LEN] = ARC_BIND_TAG;

int ReadOwnBinding(unsigned char* out)
{
    // Read through volatile: to the compiler the slot holds zeros, and it
    // would otherwise fold every use of it to "not bound".
    const volatile unsigned char* slot = g_payloadBinding + ARC_BIND_TAG_LEN;
    unsigned char any = 0;
    for (int i = 0; i < ARC_BIND_SLOT_LEN - ARC_BIND_TAG_LEN; ++i) {
        out[i] = slot[i];
        any |= out[i];
    }
    return any != 0;
}
