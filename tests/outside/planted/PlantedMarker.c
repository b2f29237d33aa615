/*  A library planted beside the program under a system library's name, as a web page can leave
    one in a Downloads folder. It does nothing but say that it was loaded: on being attached to a
    process it creates "<its own path>.loaded" (the outside test copies it under many names and
    looks for those files afterwards). It exports nothing, so a program that resolved an import
    through it would not start at all. */
#include <windows.h>

BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void) reserved;

    if (reason == DLL_PROCESS_ATTACH)
    {
        wchar_t path[MAX_PATH + 16];
        const DWORD length = GetModuleFileNameW (instance, path, MAX_PATH);

        if (length > 0 && length < MAX_PATH)
        {
            lstrcpyW (path + length, L".loaded");
            const HANDLE marker = CreateFileW (path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);

            if (marker != INVALID_HANDLE_VALUE)
                CloseHandle (marker);
        }
    }

    return TRUE;
}
