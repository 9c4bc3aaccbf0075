#ifndef TESTS_ARCHIVE_LOG_TAIL_H
#define TESTS_ARCHIVE_LOG_TAIL_H
// What a log file gained since the mark was taken, as message lines.
#include <string>
#include <vector>

#include "support/winutil.h"

class LogTail {
public:
    explicit LogTail(const std::string& path) : m_path(path), m_start(pt::ReadText(path).size()) {}
    std::vector<std::string> lines() const
    {
        std::string text = pt::ReadText(m_path);
        std::string tmp = m_path + ".tail";
        pt::WriteBytes(tmp, text.size() > m_start ? text.substr(m_start) : std::string());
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
    std::string m_path;
    size_t m_start;
};
#endif
