#ifndef TESTS_SUPPORT_UNIXLINK_H
#define TESTS_SUPPORT_UNIXLINK_H
// Planting links under Wine: a Unix symbolic link to a directory shows to
// Win32 as a directory carrying FILE_ATTRIBUTE_REPARSE_POINT, which is how the
// tests model a junction or directory link planted by someone else. Wine
// cannot remove such a link through Win32, so the guard removes it directly.
#include <string>

namespace pt {
// Unix path of a Windows path (the last component need not exist); empty
// when Wine cannot map it.
std::string UnixPath(const std::string& winPath);
bool MakeDirLink(const std::string& winLink, const std::string& winTarget);
bool RemoveLink(const std::string& winLink);
// Renames at the Unix level, as a user could rename a directory that Wine
// refuses to rename through Win32 while it is held (Windows refuses both).
bool UnixRename(const std::string& winFrom, const std::string& winTo);

// A link that exists for the guard's scope.
class DirLink {
public:
    DirLink(const std::string& link, const std::string& target) : m_link(link), m_ok(MakeDirLink(link, target)) {}
    ~DirLink() { RemoveLink(m_link); }
    DirLink(const DirLink&) = delete;
    DirLink& operator=(const DirLink&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_link;
    bool m_ok;
};
} // namespace pt
#endif
