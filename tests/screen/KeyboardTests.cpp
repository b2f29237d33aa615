// The program used with the keyboard alone, as the window receives keys: Tab and Shift+Tab move
// the focus between the buttons a screen shows, and Space presses the focused one through the
// same press-and-release path as Return, so that it meets the same guard before Start.

#include <gtest/gtest.h>

#include "engine/CommandReport.h"
#include "simulator/SimulatorControl.h"
#include "tests/screen/ScreenSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdaterHarness.h"

#include <functional>
#include <vector>

namespace
{
    using namespace screen_support;

    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress space (juce::KeyPress::spaceKey);
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);

    // A key typed into the window: down, handled where the focus is, released. The paint that
    // follows is where a button held by Return or Space sees the key up and clicks.
    void type (UpdaterHarness& harness, const juce::KeyPress& key)
    {
        if (auto* peer = harness.window().getPeer())
            peer->handleKeyPress (key);

        harness.snapshot();
        harness.flush();
    }

    // Said beside a focus that is not where it should be: whether the window itself still holds
    // the display's keyboard focus (the framework drops the focused component when it loses it).
    std::string windowFocus (UpdaterHarness& harness)
    {
        auto* peer = harness.window().getPeer();
        return peer == nullptr ? " (the window has no peer)"
                               : peer->isFocused() ? " (the window holds the keyboard focus)"
                                                   : " (the window has lost the keyboard focus)";
    }

    // The ways to the screens a person meets, each with its Return button.
    using Reach = std::function<bool (UpdaterHarness&)>;

    bool idle (UpdaterHarness&)     { return true; }
    bool replyTimedOut (UpdaterHarness& h)
    {
        SIM_SetFault (0x00, 1, SIM_FAULT_NO_REPLY, 0);
        return h.clickOk() && h.awaitScreen (ReplyTimeout);
    }

    // Start was taken: the state has left Ready for the update (the worker may be past Confirmed).
    bool startTaken (UpdaterHarness& h)
    {
        return h.state() >= Confirmed && ! isResultCode (h.state());
    }

    // The counter the start guard reads. Typing a key paints the window before the click it
    // posts is taken (slow under the sanitizers), so a test that times presses reads it itself.
    juce::uint32 now()      { return juce::Time::getMillisecondCounter(); }

    // The message loop run until the counter has reached `ms`.
    void pumpUntilCounter (juce::uint32 ms)
    {
        testing_support::pumpUntil ([ms] { return (juce::int32) (now() - ms) >= 0; }, (juce::int32) (ms - now()) + 1000);
    }
}

//==============================================================================
// Tab and Shift+Tab go round the buttons the screen shows, left to right, and nowhere else: not to
// a hidden button, nor to the language selector, which has no size. The paint in between applies
// the screen's focus rules, which leave a focus the user has moved where it is.
TEST (KeyboardOnly, TabAndShiftTabGoRoundTheVisibleButtons)
{
    if (! UpdaterHarness::prepareDesktop())
        GTEST_SKIP() << "no display: nothing can hold the keyboard focus";

    struct Case
    {
        const char* label;
        Reach reach;
        const char* first;                  // the button with the focus when the screen appears
        std::vector<const char*> afterTab, afterShiftTab;
    };

    const Case cases[] =
    {
        { "Idle",      idle,     "OK",     { "Cancel", "OK", "Cancel" }, { "OK", "Cancel", "OK" } },
        { "Ready",     ready,    "OK",     { "Cancel", "OK", "Cancel" }, { "OK", "Cancel", "OK" } },
        { "transfer",  transfer, "",       { "" },                       { "" } },
        { "Complete",  screen_support::complete, "OK",     { "OK", "OK" },               { "OK" } },
        { "failure",  replyTimedOut, "Cancel", { "Cancel", "Cancel" },       { "Cancel" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdaterHarness harness;
        ASSERT_TRUE (harness.showOnDesktop());
        ASSERT_TRUE (c.reach (harness)) << "state 0x" << juce::String::toHexString (harness.state());

        harness.snapshot();
        EXPECT_EQ (harness.focusedChild(), juce::String (c.first)) << windowFocus (harness);

        for (const auto* expected : c.afterTab)
        {
            type (harness, tab);
            EXPECT_EQ (harness.focusedChild(), juce::String (expected)) << "after Tab" << windowFocus (harness);
        }

        for (const auto* expected : c.afterShiftTab)
        {
            type (harness, shiftTab);
            EXPECT_EQ (harness.focusedChild(), juce::String (expected)) << "after Shift+Tab" << windowFocus (harness);
        }

        // The keys moved the focus and pressed nothing.
        EXPECT_EQ (harness.quitRequests(), 0);
    }
}

//==============================================================================
// Space presses the focused button, as Return does; Tab first picks the other one.
TEST (KeyboardOnly, SpaceOrReturnPressesTheFocusedButton)
{
    if (! UpdaterHarness::prepareDesktop())
        GTEST_SKIP() << "no display: nothing can hold the keyboard focus";

    struct Case
    {
        const char* label;
        Reach reach;
        std::vector<juce::KeyPress> keys;
        std::function<bool (UpdaterHarness&)> pressed;
    };

    const auto quits = [] (UpdaterHarness& h) { return h.quitRequests() == 1; };
    const auto readyShown = [] (UpdaterHarness& h) { return h.awaitScreen (Ready); };

    const Case cases[] =
    {
        { "Space on OK in Idle asks the device",     idle,     { space },            readyShown },
        { "Return on OK in Idle asks the device",    idle,     { returnKey },        readyShown },
        { "Tab, Space on Cancel in Idle quits",      idle,     { tab, space },       quits },
        { "Space on Start starts the update",        ready,    { space },            startTaken },
        { "Space on Close of a failure quits", replyTimedOut, { space },            quits },
        { "Space on OK of Complete quits",           screen_support::complete, { space },            quits },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdaterHarness harness;
        ASSERT_TRUE (harness.showOnDesktop());
        ASSERT_TRUE (c.reach (harness)) << "state 0x" << juce::String::toHexString (harness.state());
        harness.snapshot();

        for (const auto& key : c.keys)
            type (harness, key);

        EXPECT_TRUE (c.pressed (harness)) << "state 0x" << juce::String::toHexString (harness.state())
                                          << ", quit requests " << harness.quitRequests();
    }
}

// Start waits until its screen has stood, whichever key presses it: Space goes through the same
// guard as Return and the mouse, and an early press starts the wait again.
TEST (KeyboardOnly, SpaceOnStartMeetsTheSameGuardAsReturn)
{
    if (! UpdaterHarness::prepareDesktop())
        GTEST_SKIP() << "no display: nothing can hold the keyboard focus";

    const auto hold = withStartHeld().startHoldMs;

    for (const auto& key : { space, returnKey })
    {
        SCOPED_TRACE (key.getTextDescription());
        UpdaterHarness harness (withStartHeld());
        ASSERT_TRUE (harness.showOnDesktop());
        ASSERT_TRUE (ready (harness));
        harness.snapshot();

        // Pressed again at once, as after a double-click on OK, and again a little later; then
        // once more when the wait from the first press has passed but not the one from the second.
        type (harness, key);
        const auto firstTaken = now();
        EXPECT_EQ (harness.state(), Ready);
        pumpUntilCounter (firstTaken + (juce::uint32) hold / 2);
        const auto second = now();
        type (harness, key);
        EXPECT_EQ (harness.state(), Ready);
        pumpUntilCounter (firstTaken + (juce::uint32) hold + 20);
        const auto third = now();
        type (harness, key);
        ASSERT_LT ((juce::int32) (third - second), hold) << "the test was held up for longer than the wait itself";
        EXPECT_EQ (harness.state(), Ready) << "the second early press did not start the wait again";
        EXPECT_EQ (SIM_CommandCount (CmdPrepare), 0);

        // Once the screen has stood since the last press, the key starts the update (the worker
        // may have moved on from Confirmed already).
        testing_support::pumpMessages (hold + 100);
        type (harness, key);
        EXPECT_TRUE (startTaken (harness)) << "state 0x" << juce::String::toHexString (harness.state());
        EXPECT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));
    }
}
