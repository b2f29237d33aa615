// A close request as taskkill without /F or an installer's restart manager sends it: WM_CLOSE to
// every top-level window of the process, hidden ones included. During the transfer it must change
// nothing: each hidden window the program lives on (JUCE's message window, the device library's
// callback window, the session-end window) stays, and the update goes on to its end.

#include <gtest/gtest.h>

#include "engine/UpdateState.h"
#include "simulator/SimulatorControl.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdaterHarness.h"

#if JUCE_WINDOWS
 #include "app/SessionEndWindow.h"
 #include <windows.h>

namespace
{
    std::vector<HWND> topLevelWindowsOfThisProcess()
    {
        std::vector<HWND> windows;

        EnumWindows ([] (HWND window, LPARAM found) -> BOOL
        {
            DWORD process = 0;
            GetWindowThreadProcessId (window, &process);

            if (process == GetCurrentProcessId())
                reinterpret_cast<std::vector<HWND>*> (found)->push_back (window);

            return TRUE;
        }, reinterpret_cast<LPARAM> (&windows));

        return windows;
    }

    juce::String classOf (HWND window)
    {
        wchar_t name[256] = {};
        GetClassNameW (window, name, 255);
        return juce::String (name);
    }

    // The program's own hidden windows; the system may keep others of its own in the process
    // (an input method's, say), whose fate is not ours.
    bool isOurs (const juce::String& windowClass)
    {
        return windowClass == "HID_WINDOW_CALLBACK" || windowClass == "UpdaterSessionEndWindow" || windowClass.startsWith ("JUCE_");
    }
}

TEST (CloseRequests, DuringTheTransferEveryHiddenWindowStaysAndTheUpdateEnds)
{
    UpdaterHarness::Scene scene;
    scene.blockBusyReplies = 3;
    UpdaterHarness harness (scene);
    SessionEndWindow sessionEnd ([] {});

    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (harness.awaitScreen (Ready));
    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (testing_support::pumpUntil ([&harness] { return harness.state() == BlockWait; }, 30000));

    // Each window on its own first, then all of them at once, as taskkill sends it.
    const auto windows = topLevelWindowsOfThisProcess();
    juce::StringArray classes;
    std::vector<HWND> ours;

    for (auto* window : windows)
    {
        classes.add (classOf (window));

        if (isOurs (classes.strings.getLast()))
            ours.push_back (window);
    }

    EXPECT_TRUE (classes.contains ("HID_WINDOW_CALLBACK")) << classes.joinIntoString (", ");
    EXPECT_TRUE (classes.contains ("UpdaterSessionEndWindow")) << classes.joinIntoString (", ");
    EXPECT_TRUE (std::any_of (classes.begin(), classes.end(), [] (const juce::String& c) { return c.startsWith ("JUCE_"); }))
        << classes.joinIntoString (", ");

    for (size_t i = 0; i < ours.size(); ++i)
    {
        const auto windowClass = classOf (ours[i]);
        PostMessageW (ours[i], WM_CLOSE, 0, 0);
        testing_support::pumpMessages (50);
        EXPECT_TRUE (IsWindow (ours[i])) << windowClass << " was destroyed by a close request";
    }

    for (auto* window : windows)
        PostMessageW (window, WM_CLOSE, 0, 0);

    ASSERT_TRUE (testing_support::pumpUntil ([&harness] { return harness.state() == Complete; }, 120000))
        << "state 0x" << juce::String::toHexString (harness.state());

    for (auto* window : ours)
        EXPECT_TRUE (IsWindow (window)) << "one of the program's windows was destroyed by a close request";

    // Asynchronous messages still arrive: the screen shows the end and OK still works.
    EXPECT_TRUE (harness.awaitScreen (Complete));
    EXPECT_TRUE (harness.clickOk());
    EXPECT_TRUE (testing_support::pumpUntil ([&harness] { return harness.quitRequests() == 1; }, 5000));
    EXPECT_EQ (SIM_CommandCount (0x06), 1);
    EXPECT_EQ (SIM_ProtocolViolations(), 0);
}
#endif
