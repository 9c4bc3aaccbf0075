#ifndef UTL_TEXT_H
#define UTL_TEXT_H
// Growable zero-terminated 8-bit text for code linked into Setup.exe, where
// std::string would drag in exception and locale support. Never throws: when an
// allocation fails the text keeps what it had and failed() turns true.
class Text {
public:
    Text();
    explicit Text(const char* s);
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    const char* c_str() const { return m_buf ? m_buf : ""; }
    unsigned length() const { return m_len; }
    bool empty() const { return m_len == 0; }
    bool failed() const { return m_failed; }

    bool assign(const char* s);
    bool append(const char* s);
    bool append(const char* s, unsigned n);
    bool appendChar(char c);
    // printf-style append; the formats used here are %s %d %u %x %X with widths.
    bool appendf(const char* fmt, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void clear();

private:
    bool reserve(unsigned need);
    char* m_buf;
    unsigned m_len;
    unsigned m_cap;
    bool m_failed;
};
#endif
