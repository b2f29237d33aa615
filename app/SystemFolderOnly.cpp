// Windows only: the program's entry point, and where its delay-loaded system libraries come from.
//
// Owners unpack the program into their Downloads folder and start it there, and a web page can
// leave a file in that folder without asking. Windows looks in a program's own folder first for
// every library that is not one of its KnownDLLs, for each load by bare name: the framework's
// (UIAutomationCore.dll on the first request of a screen reader, SHCore.dll, uxtheme.dll, ...),
// the C runtime's and the system's own on the program's behalf. So before the C runtime starts,
// and with it every static constructor, the search for libraries is restricted to the system
// folder. The device library stays beside the program: it is imported, and the loader has found
// it there before this entry point runs; so are the KnownDLLs the program imports, which come from
// the system folder whatever the search path. Every other system library is delay-loaded
// (cmake/SystemLibraries.cmake) and comes through the hook below.
#include <windows.h>
#include <delayimp.h>

extern "C" int WinMainCRTStartup();

namespace
{
    // LOAD_LIBRARY_SEARCH_SYSTEM32, spelled out: older headers declare it only for newer targets.
    constexpr DWORD searchSystemFolderOnly = 0x00000800;

    using SetDefaultDllDirectoriesFunction = BOOL (WINAPI*) (DWORD);

    // Windows 7 has the call only with the loader update of 2011 (KB2533623, part of every later
    // roll-up). Without it there is no way to keep the framework's loads by bare name out of the
    // program's folder (one of them, the WinRT API set, does not even exist there to be loaded
    // ahead from the system folder), and even a message box would load theme libraries through
    // the same search: the program ends at once, before it has loaded anything, with exit code 1.
    bool restrictLibrarySearchToSystemFolder()
    {
        const auto kernel = GetModuleHandleW (L"kernel32.dll");

        if (kernel == nullptr)
            return false;

        const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction> (
            reinterpret_cast<void*> (GetProcAddress (kernel, "SetDefaultDllDirectories")));

        return setDefaultDllDirectories != nullptr && setDefaultDllDirectories (searchSystemFolderOnly) != FALSE;
    }

    // A delay-loaded library is taken from the system folder by its full path, whatever the search
    // path: the program's folder is never asked. (Null: the runtime's own load by name, which the
    // restricted search also sends to the system folder.)
    FARPROC WINAPI loadDelayedFromSystemFolder (unsigned notification, PDelayLoadInfo info)
    {
        if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr)
            return nullptr;

        wchar_t path[MAX_PATH];
        const auto folderLength = GetSystemDirectoryW (path, MAX_PATH);

        if (folderLength == 0 || folderLength >= MAX_PATH - 1)
            return nullptr;

        auto length = (size_t) folderLength;
        path[length++] = L'\\';

        for (auto* name = info->szDll; *name != 0; ++name)
        {
            if (length + 1 >= MAX_PATH)
                return nullptr;

            path[length++] = (wchar_t) (unsigned char) *name;
        }

        path[length] = 0;
        return reinterpret_cast<FARPROC> (reinterpret_cast<void*> (LoadLibraryW (path)));
    }
}

extern "C"
{
    PfnDliHook __pfnDliNotifyHook2 = loadDelayedFromSystemFolder;
}

// The linker's entry point (app/CMakeLists.txt): the C runtime's own comes after the restriction.
// Entered from the system with the stack as Windows aligns it, before the runtime has set
// anything up: only kernel32's functions are called here.
extern "C"
#if defined (__i386__)
__attribute__ ((force_align_arg_pointer))
#endif
int updaterEntry()
{
    if (! restrictLibrarySearchToSystemFolder())
        ExitProcess (1);

    return WinMainCRTStartup();
}
