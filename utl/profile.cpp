#include <stdio.h>
#include <string.h>

#include "utl/settings.h"

enum { PROFILE_TEXT = 128 };

int utl_ReadProfileString(const char* file, const char* section, const char* key, char* out, unsigned size)
{
    if (!file || !section || !key || !out || size <= PROFILE_TEXT)
        return 0;
    char local[PROFILE_TEXT];
    memset(local, 0, sizeof local);
    DWORD n = GetPrivateProfileStringA(section, key, "", local, sizeof local, file);
    if (n != 0) {
        memset(out, 0, size);
        memcpy(out, local, n);
    }
    return (int)n;
}

int utl_WriteProfileText(const char* file, const char* section, const char* key, const char* text)
{
    return WritePrivateProfileStringA(section, key, text, file) ? 1 : 0;
}

int utl_WriteProfileInt(const char* file, const char* section, const char* key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return utl_WriteProfileText(file, section, key, text);
}

int utl_WriteSupportedConnTypes(const char* file, const char* section, int value)
{
    return utl_WriteProfileInt(file, section, "SupportedConnTypes", value);
}

int utl_WriteComponents(const char* file, unsigned protoComponents, unsigned funcComponents)
{
    char text[16];
    snprintf(text, sizeof text, "%u", protoComponents);
    if (!utl_WriteProfileText(file, "Components", "ProtoComponents", text))
        return 0;
    snprintf(text, sizeof text, "%u", funcComponents);
    return utl_WriteProfileText(file, "Components", "FuncComponents", text);
}

int utl_ProfileSectionExists(const char* file, const char* section)
{
    if (!file || !section)
        return 0;
    // Names come back as a list of zero-terminated texts ended by an empty one.
    char names[PROFILE_TEXT];
    memset(names, 0, sizeof names);
    DWORD n = GetPrivateProfileSectionNamesA(names, sizeof names, file);
    if (n >= sizeof names)
        n = sizeof names - 1;
    for (DWORD i = 0; i < n;) {
        const char* name = names + i;
        size_t len = strnlen(name, n - i);
        if (len == 0)
            break;
        if (len == strlen(section) && memcmp(name, section, len) == 0)
            return 1;
        i += (DWORD)len + 1;
    }
    return 0;
}
