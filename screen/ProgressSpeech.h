#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// Keeps the progress a screen reader hears from flooding its speech: the percentage the bar
// shows is told only when it enters a tenth (10 %, 20 %, ...) not told since its screen
// appeared, so at most once per 10 %, and never again while it stands still or goes back.
class ProgressSpeech final
{
public:
    static constexpr int percentPerStep = 10;

    // The screen has just appeared, showing `percentShown` (negative for none): that tenth goes
    // untold, the screen's own announcement has just been made.
    void restart (int percentShown) noexcept        { toldStep = stepOf (percentShown); }

    // The bar now shows `percentShown`: true when it is to be told.
    bool shouldTell (int percentShown) noexcept
    {
        const auto step = stepOf (percentShown);

        if (step <= toldStep)
            return false;

        toldStep = step;
        return true;
    }

private:
    static int stepOf (int percent) noexcept        { return juce::jmax (0, percent) / percentPerStep; }

    int toldStep = 0;
};
