#include "support/tmproot.h"

#include <windows.h>

#include "support/unixlink.h"
#include "support/winutil.h"

namespace pt {

static const char kRoot[] = "C:\\tmp";
static const char kAside[] = "C:\\tmp.saved-by-test";

void ClearTmpRoot()
{
    DWORD attr = GetFileAttributesA(kRoot);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveLink(kRoot);
    else
        RemoveTree(kRoot);
}

TmpRootGuard::TmpRootGuard()
{
    RemoveTree(kAside);
    if (GetFileAttributesA(kRoot) != INVALID_FILE_ATTRIBUTES)
        m_saved = MoveFileA(kRoot, kAside) != 0;
}

TmpRootGuard::~TmpRootGuard()
{
    ClearTmpRoot();
    if (m_saved)
        MoveFileA(kAside, kRoot);
}

} // namespace pt
