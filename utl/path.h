#ifndef UTL_PATH_H
#define UTL_PATH_H
// Windows paths live in fixed buffers of MAX_PATH (260) characters.
enum { UTL_MAX_PATH = 260 };

// Joins dir, one backslash and name into out ("%s\%s"). Returns 1 when the
// whole text and its terminator fit in cap bytes, else 0 with out empty.
int utl_JoinPath(char* out, unsigned cap, const char* dir, const char* name);

// Copies src into out when it fits with its terminator; 1 on success, else 0
// with out untouched.
int utl_CopyText(char* out, unsigned cap, const char* src);
#endif
