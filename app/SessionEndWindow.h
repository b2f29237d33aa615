#pragma once

#include <functional>

//==============================================================================
// Windows only. The end of the session cannot be refused once it comes (WM_ENDSESSION): the
// process may be ended as soon as the message has been answered. The framework passes that
// message by, so this hidden top-level window of our own takes it in and calls `onSessionEnd`
// first, on the message thread. (The request before it, WM_QUERYENDSESSION, which may be
// refused, reaches the application's systemRequestedQuit through the framework's own window.)
class SessionEndWindow final
{
public:
    explicit SessionEndWindow (std::function<void()> onSessionEnd);
    ~SessionEndWindow();

    SessionEndWindow (const SessionEndWindow&) = delete;
    SessionEndWindow& operator= (const SessionEndWindow&) = delete;

private:
    std::function<void()> callback;
    void* window = nullptr;
};
