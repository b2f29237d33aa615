/* A dxgi.dll that refuses every factory, as on a system where DXGI is missing or broken. Put in
   the wine prefix's system folder (with wine told to prefer it), it shows the program still starts and
   repaints without DXGI. Each refusal leaves a file in the current folder, so a test can tell
   that this library, and not the system's, was asked. */
#include <windows.h>

#define DXGI_ERROR_UNSUPPORTED_RESULT ((HRESULT) 0x887A0004L)

static HRESULT refuse (void** factory)
{
    HANDLE marker = CreateFileA ("dxgi-refused.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);

    if (marker != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile (marker, "refused\n", 8, &written, NULL);
        CloseHandle (marker);
    }

    if (factory != NULL)
        *factory = NULL;

    return DXGI_ERROR_UNSUPPORTED_RESULT;
}

__declspec (dllexport) HRESULT WINAPI CreateDXGIFactory (REFIID riid, void** factory)
{
    (void) riid;
    return refuse (factory);
}

__declspec (dllexport) HRESULT WINAPI CreateDXGIFactory1 (REFIID riid, void** factory)
{
    (void) riid;
    return refuse (factory);
}

__declspec (dllexport) HRESULT WINAPI CreateDXGIFactory2 (UINT flags, REFIID riid, void** factory)
{
    (void) flags;
    (void) riid;
    return refuse (factory);
}
