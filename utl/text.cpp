#include "utl/text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Text::Text() : m_buf(0), m_len(0), m_cap(0), m_failed(false) {}

Text::Text(const char* s) : m_buf(0), m_len(0), m_cap(0), m_failed(false) { append(s); }

Text::~Text() { free(m_buf); }

bool Text::reserve(unsigned need)
{
    if (need < m_len || need == 0xFFFFFFFFu) { // wrapped
        m_failed = true;
        return false;
    }
    if (need + 1 <= m_cap)
        return true;
    unsigned cap = m_cap ? m_cap : 32;
    while (cap < need + 1) {
        if (cap > 0x7FFFFFFFu) { cap = need + 1; break; }
        cap *= 2;
    }
    char* p = (char*)realloc(m_buf, cap);
    if (!p) {
        m_failed = true;
        return false;
    }
    m_buf = p;
    m_cap = cap;
    return true;
}

bool Text::append(const char* s, unsigned n)
{
    if (!s || n == 0)
        return true;
    if (!reserve(m_len + n))
        return false;
    memcpy(m_buf + m_len, s, n);
    m_len += n;
    m_buf[m_len] = 0;
    return true;
}

bool Text::append(const char* s) { return s ? append(s, (unsigned)strlen(s)) : true; }

bool Text::appendChar(char c) { return append(&c, 1); }

bool Text::assign(const char* s)
{
    clear();
    return append(s);
}

void Text::clear()
{
    m_len = 0;
    if (m_buf)
        m_buf[0] = 0;
}

bool Text::appendf(const char* fmt, ...)
{
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        m_failed = true;
        return false;
    }
    if ((unsigned)n < sizeof small)
        return append(small, (unsigned)n);
    if (!reserve(m_len + (unsigned)n))
        return false;
    va_start(ap, fmt);
    vsnprintf(m_buf + m_len, (size_t)n + 1, fmt, ap);
    va_end(ap);
    m_len += (unsigned)n;
    return true;
}
