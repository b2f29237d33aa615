#pragma once

// What the screen tests share: how they reach a screen (as a person gets there, with the harness's
// clicks, against the simulated device) and how they see the warning icon in a snapshot.

#include "screen/StartGuard.h"
#include "simulator/SimulatorControl.h"
#include "tests/support/UpdaterHarness.h"

namespace screen_support
{
    using Scene = UpdaterHarness::Scene;

    // A whole update of the harness's image, with room for a loaded machine and wine.
    constexpr int fullUpdateTimeoutMs = 300000;

    inline bool ready (UpdaterHarness& h)       { return h.clickOk() && h.awaitScreen (Ready); }

    // The transfer's screen, held there: every block stays busy.
    inline bool transfer (UpdaterHarness& h)
    {
        SIM_SetBusyPolls (1000000, 0);
        return ready (h) && h.clickOk() && h.awaitScreen (BlockWait);
    }

    inline bool complete (UpdaterHarness& h)    { return ready (h) && h.clickOk() && h.awaitScreen (Complete, fullUpdateTimeoutMs); }

    // A scene whose Ready screen holds Start for five times the program's own hold (a second), so
    // that a loaded machine (wine, or a sanitizer, under load is slow to show a screen and to pass
    // a press on) cannot stretch the test's own gaps of a few hundred milliseconds past it. The
    // guard's rule is the same for any hold.
    inline Scene withStartHeld()
    {
        Scene s;
        s.startHoldMs = 5 * StartGuard::holdFor (juce::MouseEvent::getDoubleClickTimeout());
        return s;
    }

    // The icon's yellow, as it stands in a snapshot of the window at 100 %.
    inline bool isWarningYellow (juce::Colour c)
    {
        return c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 100;
    }

    // Whether the icon's square (at the message's top left) holds any of its yellow.
    inline bool showsWarningIcon (const juce::Image& image)
    {
        for (int y = 15; y < 15 + 64; ++y)
            for (int x = 20; x < 20 + 64; ++x)
                if (isWarningYellow (image.getPixelAt (x, y)))
                    return true;

        return false;
    }
}
