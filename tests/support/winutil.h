#ifndef TESTS_SUPPORT_WINUTIL_H
#define TESTS_SUPPORT_WINUTIL_H
// Helpers for tests that run under Wine against the real Win32 API.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace pt {

std::string BinDir();                       // directory of the running test program
std::string Utf8(const std::wstring& w);    // for comparing shown texts with u8 literals
// Made anew (or truncated) with data; share is what others may do meanwhile.
bool WriteBytes(const std::string& path, const std::string& data, DWORD share = 0);
bool ReadBytes(const std::string& path, std::string* data);
std::string ReadText(const std::string& path); // empty when missing
bool Exists(const std::string& path);
void RemoveTree(const std::string& path);   // files and sub-directories, no links followed
std::vector<std::string> ListDir(const std::string& dir); // names, without . and ..

// A fresh directory C:\pelmo_test\<name>, removed again at the end of the scope.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

// Today's log file names and their contents.
std::string TodayStamp();                            // YYYYMMDDWW
std::string SetupLogPath();
std::string UtilityLogPath(const std::string& module);
std::string ModuleLogPath(const std::string& module);
void ClearLogs();                                    // closes this process's logs, empties c:\PelmoLog
std::vector<std::string> LogMessages(const std::string& path); // message part of each line

// A message box or dialog seen while a program ran.
struct ShownBox {
    std::string caption;
    std::string text; // the static text of a message box (control 0xFFFF)
};

struct RunResult {
    bool started = false;
    bool exited = false;
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<ShownBox> boxes;
    // Class names of the distinct top-level windows the process had at any
    // of the looks taken while it ran (every 50 ms), shown or hidden.
    std::vector<std::string> windows;
};

// Answers the message boxes that one process shows: each box is read (caption
// and text), recorded and closed with OK. Other dialogs are given to onWindow.
// Call poll() repeatedly; it looks at the windows present at that moment.
class BoxWatcher {
public:
    BoxWatcher(DWORD pid, std::function<bool(HWND)> onWindow = nullptr) : m_pid(pid), m_onWindow(onWindow) {}
    void poll();
    const std::vector<ShownBox>& boxes() const { return m_boxes; }

private:
    DWORD m_pid;
    std::function<bool(HWND)> m_onWindow;
    std::vector<HWND> m_handled;
    std::vector<ShownBox> m_boxes;
};

// Runs a program and answers every message box it shows with OK. onWindow, when
// given, is called for each new top-level dialog window of the process instead
// of the default answer; it returns true when it handled the window.
RunResult RunProgram(const std::string& exe, const std::string& args, DWORD timeoutMs,
                     std::function<bool(HWND)> onWindow = nullptr);

// How a console program ended and what it printed.
struct CapturedRun {
    bool started = false;
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
};

// Runs exe with args (its command line: the quoted exe, then args) in this
// process's environment, its standard output and error each into a file of
// dir, read back and deleted afterwards (files, not pipes, so neither can fill
// up and block it). Waits up to a minute for it to end.
CapturedRun RunCaptured(const std::string& exe, const std::string& args, const std::string& dir);

// A running copy of a fixture program under another file name.
class ProcessCopy {
public:
    ProcessCopy(const std::string& fixture, const std::string& dir, const std::string& name,
                const std::string& args = "");
    ~ProcessCopy();
    bool running() const;
    DWORD pid() const { return m_pi.dwProcessId; }

private:
    PROCESS_INFORMATION m_pi{};
    std::string m_path;
};

} // namespace pt
#endif
