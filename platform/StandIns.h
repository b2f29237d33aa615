#pragma once

// Stand-ins for the few Windows interfaces the program uses, for builds off Windows only.
// Names, argument orders and results follow the Windows functions, so that callers need no
// conditional code. Only what the program relies on is modelled:
//  - events: auto-reset and manual-reset, SetEvent / WaitForSingleObject / CloseHandle (the
//    benchmark's bare hand-over waits on one; the program's own hand-over is device/LocalEvent);
//  - windows: a registered class with its window procedure, windows created from it, and
//    PostMessageA, which may be called from any thread and delivers the message to the window
//    procedure on JUCE's message thread, in posting order; messages to a destroyed window are dropped;
//  - file attributes, the user's language and the installed locales (from the locale environment);
//  - the thread's execution state, kept per thread as Windows keeps it;
//  - AllowSetForegroundWindow, which has nothing to do here.
//
// The functions have C linkage and are exported from the executable, so that a device library
// loaded beside it (the simulated device) reaches PostMessageA exactly as it would on Windows.

#include <cstdint>
#include <cstddef>

#define WINAPI
#define CALLBACK
#define APIENTRY

#if defined (__GNUC__)
 #define STANDIN_EXPORT __attribute__ ((visibility ("default")))
#else
 #define STANDIN_EXPORT
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef std::uint16_t LANGID;
typedef std::uint32_t LCID;
typedef std::uint32_t EXECUTION_STATE;
typedef std::uint16_t ATOM;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;

struct StandInInstance;
struct StandInWindow;
struct StandInCursor;
struct StandInGdiObject;
typedef StandInInstance* HINSTANCE;
typedef StandInInstance* HMODULE;
typedef StandInWindow* HWND;
typedef StandInCursor* HCURSOR;
typedef StandInCursor* HICON;
typedef StandInGdiObject* HBRUSH;
typedef StandInGdiObject* HGDIOBJ;
typedef void* HMENU;

#ifndef TRUE
 #define TRUE 1
#endif
#ifndef FALSE
 #define FALSE 0
#endif

typedef LRESULT (CALLBACK* WNDPROC) (HWND, UINT, WPARAM, LPARAM);
typedef BOOL (CALLBACK* LOCALE_ENUMPROCA) (LPSTR);

struct WNDCLASSA
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Values as on Windows.
#define WS_OVERLAPPEDWINDOW   0x00CF0000L
#define WS_DISABLED           0x08000000L
#define SW_HIDE               0
#define BLACK_BRUSH           4
#define IDC_ARROW             ((LPCSTR) (std::uintptr_t) 32512)
#define WM_CLOSE              0x0010
#define WM_USER               0x0400

#define INFINITE              0xFFFFFFFFu
#define WAIT_OBJECT_0         0x00000000u
#define WAIT_TIMEOUT          0x00000102u
#define WAIT_FAILED           0xFFFFFFFFu

#define INVALID_FILE_ATTRIBUTES  ((DWORD) -1)
#define FILE_ATTRIBUTE_READONLY  0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL    0x00000080u

#define ES_SYSTEM_REQUIRED    ((EXECUTION_STATE) 0x00000001u)
#define ES_DISPLAY_REQUIRED   ((EXECUTION_STATE) 0x00000002u)
#define ES_CONTINUOUS         ((EXECUTION_STATE) 0x80000000u)

#define LCID_INSTALLED        0x00000001u
#define ASFW_ANY              ((DWORD) -1)

extern "C"
{
    // Events
    STANDIN_EXPORT HANDLE WINAPI CreateEventW (LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
    STANDIN_EXPORT BOOL   WINAPI SetEvent (HANDLE event);
    STANDIN_EXPORT DWORD  WINAPI WaitForSingleObject (HANDLE event, DWORD milliseconds);
    STANDIN_EXPORT BOOL   WINAPI CloseHandle (HANDLE event);

    // Windows and their messages
    STANDIN_EXPORT HMODULE WINAPI GetModuleHandleA (LPCSTR moduleName);
    STANDIN_EXPORT ATOM    WINAPI RegisterClassA (const WNDCLASSA* windowClass);
    STANDIN_EXPORT BOOL    WINAPI UnregisterClassA (LPCSTR className, HINSTANCE instance);
    STANDIN_EXPORT HWND    WINAPI CreateWindowExA (DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                                   int x, int y, int width, int height, HWND parent, HMENU menu,
                                                   HINSTANCE instance, LPVOID param);
    STANDIN_EXPORT BOOL    WINAPI ShowWindow (HWND window, int command);
    STANDIN_EXPORT BOOL    WINAPI DestroyWindow (HWND window);
    STANDIN_EXPORT LRESULT WINAPI DefWindowProcA (HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    STANDIN_EXPORT BOOL    WINAPI PostMessageA (HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    STANDIN_EXPORT HCURSOR WINAPI LoadCursorA (HINSTANCE instance, LPCSTR cursorName);
    STANDIN_EXPORT HGDIOBJ WINAPI GetStockObject (int object);

    // Files
    STANDIN_EXPORT DWORD WINAPI GetFileAttributesW (LPCWSTR path);

    // Language
    STANDIN_EXPORT LANGID WINAPI GetUserDefaultLangID();
    STANDIN_EXPORT BOOL   WINAPI EnumSystemLocalesA (LOCALE_ENUMPROCA callback, DWORD flags);

    // Foreground
    STANDIN_EXPORT BOOL WINAPI AllowSetForegroundWindow (DWORD processId);

    // Power: what the calling thread asks to be kept on; returns the thread's state before
    STANDIN_EXPORT EXECUTION_STATE WINAPI SetThreadExecutionState (EXECUTION_STATE flags);
}

// For tests that run the program on a clock of their own: messages posted through PostMessageA
// that the message thread has not yet handled (or dropped). Windows has no such count.
int standInMessagesInFlight() noexcept;
