#pragma once

#include "platform/WinApi.h"

#include <vector>

// A window of the test's own, made with the Windows interfaces (the stand-ins off Windows), that
// notes every message of the WM_USER range it receives. Only one exists at a time.
//
// "Everything posted so far" is found without waiting on a clock: once the simulator reports
// nothing left to post, the window posts a marker to itself and pumps until the marker arrives.
// Messages are delivered in posting order, so whatever the simulator posted has arrived by then,
// and whatever has not arrived was never posted.
class MessageWindow final
{
public:
    struct Message
    {
        UINT message;
        WPARAM wParam;

        bool operator== (const Message& other) const    { return message == other.message && wParam == other.wParam; }
    };

    static constexpr UINT markerMessage = WM_USER + 0xFF;

    MessageWindow();
    ~MessageWindow();

    HWND getHandle() const    { return handle; }

    // Waits for the simulator to post all it has to, then returns (and forgets) what arrived.
    std::vector<Message> takeMessages();

    // Returns (and forgets) what arrived up to a marker posted now, without waiting on the
    // simulator: what the simulator holds back stays out.
    std::vector<Message> takeMessagesArrivedSoFar();

private:
    static LRESULT CALLBACK windowProcedure (HWND, UINT, WPARAM, LPARAM);

    HINSTANCE instance = nullptr;
    HWND handle = nullptr;
    std::vector<Message> received;
    int markersReceived = 0;

    MessageWindow (const MessageWindow&) = delete;
    MessageWindow& operator= (const MessageWindow&) = delete;
};
