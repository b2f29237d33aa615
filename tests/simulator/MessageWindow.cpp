/*
 * Collects what the simulator posts to a real window so tests can compare it. The constructor
 * publishes the object through currentWindow, because the static windowProcedure has no other
 * route to it; the pumping in takeMessagesArrivedSoFar is what gets messages delivered into
 * received.
 */
#include "tests/simulator/MessageWindow.h"

#include "simulator/SimulatorControl.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
    const char* const className = "SIMULATOR_TEST_WINDOW";
    MessageWindow* currentWindow = nullptr;
}

MessageWindow::MessageWindow()
    : instance (GetModuleHandleA (nullptr))
{
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassA (&windowClass);

    handle = CreateWindowExA (0, className, className, 0, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
    // Set last, so messages sent during CreateWindowExA go straight to DefWindowProcA.
    currentWindow = this;
}

MessageWindow::~MessageWindow()
{
    DestroyWindow (handle);
    UnregisterClassA (className, instance);
    currentWindow = nullptr;
}

std::vector<MessageWindow::Message> MessageWindow::takeMessages()
{
    EXPECT_NE (SIM_WaitPosted (5000), 0) << "the simulator never finished posting";
    return takeMessagesArrivedSoFar();
}

std::vector<MessageWindow::Message> MessageWindow::takeMessagesArrivedSoFar()
{
    // Counted relative to the current total and fixed before posting, so markers from earlier
    // calls can't end the wait.
    const auto markersWanted = markersReceived + 1;
    PostMessageA (handle, markerMessage, 0, 0);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return markersReceived >= markersWanted; }))
        << "the window's own marker never arrived";

    auto messages = std::move (received);
    received.clear();
    return messages;
}

LRESULT CALLBACK MessageWindow::windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (currentWindow != nullptr && window == currentWindow->handle)
    {
        // The marker is itself above WM_USER, so it must be tested first or it would land in
        // received.
        if (message == markerMessage)
            ++currentWindow->markersReceived;
        else if (message >= WM_USER)
            currentWindow->received.push_back ({ message, wParam });
    }

    return DefWindowProcA (window, message, wParam, lParam);
}
