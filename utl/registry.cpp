#include <string.h>

#include "utl/handles.h"
#include "utl/settings.h"

enum { REG_TEXT_MAX = 260 };

int utl_RegGetDword(HKEY root, const char* subKey, const char* name, DWORD* value)
{
    if (!value)
        return 0;
    RegKey key;
    if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
        return 0;
    DWORD size = sizeof(DWORD);
    // Raw bytes whatever the type: a value longer than 4 bytes fails, a
    // shorter one leaves the rest of the variable as it was. Read into a copy,
    // since a failed query may leave its buffer changed: an unreadable value
    // must not pass for a protection flag.
    DWORD copy = *value;
    if (RegQueryValueExA(key.get(), name, NULL, NULL, (BYTE*)&copy, &size) != ERROR_SUCCESS)
        return 0;
    *value = copy;
    return 1;
}

int utl_RegGetString(HKEY root, const char* subKey, const char* name, char* out, unsigned size)
{
    if (!out)
        return 0;
    char local[REG_TEXT_MAX + 1];
    memset(local, 0, sizeof local); // the extra byte ends a value that fills all 260
    {
        RegKey key;
        if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
            return 0;
        DWORD dataSize = REG_TEXT_MAX;
        if (RegQueryValueExA(key.get(), name, NULL, NULL, (BYTE*)local, &dataSize) != ERROR_SUCCESS)
            return 0;
    }
    size_t len = strlen(local);
    if (len >= size)
        return 0;
    memcpy(out, local, len + 1);
    return 1;
}

int utl_RegSetDword(HKEY root, const char* subKey, const char* name, DWORD value)
{
    RegKey key;
    if (RegCreateKeyA(root, subKey, key.out()) != ERROR_SUCCESS)
        return 0;
    return RegSetValueExA(key.get(), name, 0, REG_DWORD, (const BYTE*)&value, sizeof value) == ERROR_SUCCESS
               ? 1 : 0;
}

int utl_RegSetString(HKEY root, const char* subKey, const char* name, const char* text)
{
    if (!text)
        return 0;
    RegKey key;
    if (RegCreateKeyA(root, subKey, key.out()) != ERROR_SUCCESS)
        return 0;
    return RegSetValueExA(key.get(), name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1) ==
                   ERROR_SUCCESS ? 1 : 0;
}

int utl_RegDeleteValue(HKEY root, const char* subKey, const char* name)
{
    RegKey key;
    if (RegOpenKeyExA(root, subKey, 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS)
        return 0;
    return RegDeleteValueA(key.get(), name) == ERROR_SUCCESS ? 1 : 0;
}
