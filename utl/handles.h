#ifndef UTL_HANDLES_H
#define UTL_HANDLES_H
#include <windows.h>

// Small owners so that every early return releases what was obtained.
class FileHandle {
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != 0; }
    void reset(HANDLE h) { close(); m_h = h; }
    // Gives the handle up without closing it.
    HANDLE release()
    {
        HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }
    void close()
    {
        if (valid())
            CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_h;
};

class FindHandle {
public:
    explicit FindHandle(HANDLE h) : m_h(h) {}
    ~FindHandle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            FindClose(m_h);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

class RegKey {
public:
    RegKey() : m_h(0) {}
    ~RegKey()
    {
        if (m_h)
            RegCloseKey(m_h);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY* out() { return &m_h; }
    HKEY get() const { return m_h; }

private:
    HKEY m_h;
};

class HeapBlock {
public:
    explicit HeapBlock(SIZE_T n) : m_p(n ? HeapAlloc(GetProcessHeap(), 0, n) : 0) {}
    ~HeapBlock()
    {
        if (m_p)
            HeapFree(GetProcessHeap(), 0, m_p);
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    void* get() const { return m_p; }

private:
    void* m_p;
};
#endif
