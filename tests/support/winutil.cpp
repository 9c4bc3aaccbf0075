#include "support/winutil.h"

#include <algorithm>

#include "utl/log.h"

namespace pt {

std::string BinDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of('\\'));
}

std::string Utf8(const std::wstring& w)
{
    if (w.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

bool WriteBytes(const std::string& path, const std::string& data, DWORD share)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, share, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    BOOL ok = data.empty() || WriteFile(h, data.data(), (DWORD)data.size(), &done, NULL);
    CloseHandle(h);
    return ok && done == data.size();
}

bool ReadBytes(const std::string& path, std::string* data)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    data->clear();
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got)
        data->append(buf, got);
    CloseHandle(h);
    return true;
}

std::string ReadText(const std::string& path)
{
    std::string s;
    ReadBytes(path, &s);
    return s;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTree(const std::string& path)
{
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const std::string& name : ListDir(path))
            RemoveTree(path + "\\" + name);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryA(path.c_str());
    } else if (attr & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryA(path.c_str()); // a link: remove the link only
    } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string n = fd.cFileName;
        if (n != "." && n != "..")
            names.push_back(n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

ScratchDir::ScratchDir(const std::string& name)
{
    CreateDirectoryA("C:\\pelmo_test", NULL);
    m_path = "C:\\pelmo_test\\" + name;
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), NULL);
}

ScratchDir::~ScratchDir() { RemoveTree(m_path); }

std::string TodayStamp()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char s[16];
    wsprintfA(s, "%04u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek);
    return s;
}

std::string SetupLogPath() { return "c:\\PelmoLog\\setup" + TodayStamp() + ".log"; }
std::string UtilityLogPath(const std::string& m) { return "c:\\PelmoLog\\stp_" + m + TodayStamp() + ".log"; }
std::string ModuleLogPath(const std::string& m) { return "c:\\PelmoLog\\" + m + TodayStamp() + ".log"; }

void ClearLogs()
{
    utl_CloseLogs(); // this process's own held logs would stay otherwise
    for (const std::string& name : ListDir("c:\\PelmoLog"))
        RemoveTree("c:\\PelmoLog\\" + name);
}

std::vector<std::string> LogMessages(const std::string& path)
{
    std::vector<std::string> out;
    std::string text = ReadText(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        // "[YYYY-MM-DD hh:mm:ss] " [ "[DTL] " ] "[thread] " message
        size_t p = 0;
        for (int piece = 0; piece < 3 && p < line.size() && line[p] == '['; ++piece) {
            size_t close = line.find("] ", p);
            if (close == std::string::npos)
                break;
            p = close + 2;
        }
        out.push_back(line.substr(p));
    }
    return out;
}

namespace {
struct FindCtx {
    DWORD pid;
    std::vector<HWND> found;
};
BOOL CALLBACK CollectWindows(HWND hwnd, LPARAM lp)
{
    FindCtx* ctx = (FindCtx*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ctx->pid && IsWindowVisible(hwnd))
        ctx->found.push_back(hwnd);
    return TRUE;
}
struct AllWindowsCtx {
    DWORD pid;
    std::vector<HWND>* seen;
    std::vector<std::string>* classes;
};
BOOL CALLBACK NoteAnyWindow(HWND hwnd, LPARAM lp)
{
    AllWindowsCtx* ctx = (AllWindowsCtx*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ctx->pid && std::find(ctx->seen->begin(), ctx->seen->end(), hwnd) == ctx->seen->end()) {
        char cls[64] = {0};
        GetClassNameA(hwnd, cls, sizeof cls);
        ctx->seen->push_back(hwnd);
        ctx->classes->push_back(cls);
    }
    return TRUE;
}
std::wstring WindowText(HWND hwnd)
{
    wchar_t buf[1024];
    int n = GetWindowTextW(hwnd, buf, 1024);
    return std::wstring(buf, n > 0 ? n : 0);
}
} // namespace

void BoxWatcher::poll()
{
    FindCtx ctx{m_pid, {}};
    EnumWindows(CollectWindows, (LPARAM)&ctx);
    for (HWND hwnd : ctx.found) {
        if (std::find(m_handled.begin(), m_handled.end(), hwnd) != m_handled.end())
            continue;
        char cls[64] = {0};
        GetClassNameA(hwnd, cls, sizeof cls);
        if (std::string(cls) != "#32770")
            continue;
        if (m_onWindow && m_onWindow(hwnd)) {
            m_handled.push_back(hwnd);
            continue;
        }
        HWND textCtl = GetDlgItem(hwnd, 0xFFFF);
        if (!textCtl)
            continue; // not a message box: left to the caller
        Sleep(100);   // let the box finish painting before it is read
        ShownBox box;
        box.caption = Utf8(WindowText(hwnd));
        box.text = Utf8(WindowText(textCtl));
        m_boxes.push_back(box);
        m_handled.push_back(hwnd);
        PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    }
}

CapturedRun RunCaptured(const std::string& exe, const std::string& args, const std::string& dir)
{
    CapturedRun r;
    SECURITY_ATTRIBUTES sa{sizeof sa, NULL, TRUE};
    const std::string outPath = dir + "\\captured.out", errPath = dir + "\\captured.err";
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, NULL);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, NULL);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = err;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    PROCESS_INFORMATION pi{};
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessA(exe.c_str(), &cmd[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        r.started = true;
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return r;
}

RunResult RunProgram(const std::string& exe, const std::string& args, DWORD timeoutMs,
                     std::function<bool(HWND)> onWindow)
{
    RunResult result;
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(0);
    if (!CreateProcessA(exe.c_str(), cmdBuf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return result;
    result.started = true;
    BoxWatcher watcher(pi.dwProcessId, onWindow);
    std::vector<HWND> seen;
    AllWindowsCtx all{pi.dwProcessId, &seen, &result.windows};
    DWORD start = GetTickCount();
    for (;;) {
        EnumWindows(NoteAnyWindow, (LPARAM)&all);
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
            result.exited = true;
            break;
        }
        if (GetTickCount() - start > timeoutMs)
            break;
        watcher.poll();
    }
    result.boxes = watcher.boxes();
    if (!result.exited)
        TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

ProcessCopy::ProcessCopy(const std::string& fixture, const std::string& dir, const std::string& name,
                         const std::string& args)
{
    m_path = dir + "\\" + name;
    CopyFileA((BinDir() + "\\" + fixture).c_str(), m_path.c_str(), FALSE);
    std::string cmd = "\"" + m_path + "\"" + (args.empty() ? "" : " " + args);
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!CreateProcessA(m_path.c_str(), cmdBuf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &m_pi))
        m_pi = PROCESS_INFORMATION{};
}

ProcessCopy::~ProcessCopy()
{
    if (m_pi.hProcess) {
        TerminateProcess(m_pi.hProcess, 0);
        WaitForSingleObject(m_pi.hProcess, 5000);
        CloseHandle(m_pi.hProcess);
        CloseHandle(m_pi.hThread);
    }
    DeleteFileA(m_path.c_str());
}

bool ProcessCopy::running() const
{
    return m_pi.hProcess && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

} // namespace pt
