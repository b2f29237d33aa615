#include "app/SessionEndWindow.h"
#include "platform/WinApi.h"

namespace
{
    constexpr const wchar_t* className = L"UpdaterSessionEndWindow";

    LRESULT CALLBACK sessionEndProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // A close request sent to every window of the process must not take this one away:
        // the end of the session would then go unnoticed.
        if (message == WM_CLOSE)
            return 0;

        if (message == WM_ENDSESSION && wParam != FALSE)
        {
            if (auto* callback = reinterpret_cast<std::function<void()>*> (GetWindowLongPtrW (window, GWLP_USERDATA)))
                if (*callback != nullptr)
                    (*callback)();

            return 0;
        }

        return DefWindowProcW (window, message, wParam, lParam);
    }
}

SessionEndWindow::SessionEndWindow (std::function<void()> onSessionEnd)
    : callback (std::move (onSessionEnd))
{
    auto* instance = GetModuleHandleW (nullptr);

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = sessionEndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassW (&windowClass);

    // A top-level window (not a message-only one, which is left out of the session's messages),
    // never shown.
    auto* handle = CreateWindowExW (0, className, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);

    if (handle != nullptr)
        SetWindowLongPtrW (handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (&callback));

    window = handle;
}

SessionEndWindow::~SessionEndWindow()
{
    if (window != nullptr)
    {
        SetWindowLongPtrW (static_cast<HWND> (window), GWLP_USERDATA, 0);
        DestroyWindow (static_cast<HWND> (window));
    }

    UnregisterClassW (className, GetModuleHandleW (nullptr));
}
