#ifndef TESTS_SUPPORT_TMPROOT_H
#define TESTS_SUPPORT_TMPROOT_H
// Tests that touch the machine-wide "C:\tmp" move whatever is there aside for
// their scope and put it back afterwards.
#include <string>

namespace pt {
class TmpRootGuard {
public:
    TmpRootGuard();
    ~TmpRootGuard();
    TmpRootGuard(const TmpRootGuard&) = delete;
    TmpRootGuard& operator=(const TmpRootGuard&) = delete;

private:
    bool m_saved = false;
};
// Removes C:\tmp whatever it is (tree, file or planted link).
void ClearTmpRoot();
} // namespace pt
#endif
