#ifndef TESTS_ARCHIVE_LOG_TAIL_H
#define TESTS_ARCHIVE_LOG_TAIL_H
// What a log file gained since the mark was taken, as message lines. Only the
// new part is read, so marks stay cheap on a large log.
#include <string>
#include <vector>

#include "support/winutil.h"

class LogTail {
public:
    explicit LogTail(const std::string& path) : m_path(path), m_start(Size(path)) {}
    std::vector<std::string> lines() const
    {
        std::string text;
        HANDLE h = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               0, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            SetFilePointer(h, (LONG)m_start, NULL, FILE_BEGIN);
            char buf[65536];
            DWORD got;
            while (ReadFile(h, buf, sizeof buf, &got, NULL) && got)
                text.append(buf, got);
            CloseHandle(h);
        }
        std::string tmp = m_path + ".tail";
        pt::WriteBytes(tmp, text);
        std::vector<std::string> out = pt::LogMessages(tmp);
        DeleteFileA(tmp.c_str());
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }

private:
    static DWORD Size(const std::string& path)
    {
        WIN32_FILE_ATTRIBUTE_DATA d;
        return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d) ? d.nFileSizeLow : 0;
    }
    std::string m_path;
    DWORD m_start;
};
#endif
