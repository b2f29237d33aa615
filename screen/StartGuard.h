#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// Keeps a press meant for the screen before from reaching Start. The opening queries take
// milliseconds, so the second click of a double-click on OK, or Return pressed again at once,
// would otherwise land on Start before the user has seen the two versions the Ready screen
// shows. Start takes a press only once its screen has stood for `holdMs`; a press that comes
// (or begins) sooner is refused and starts the wait again, so that hammering a key never gets
// through. Times are a millisecond counter's, compared across its wrap.
class StartGuard final
{
public:
    explicit StartGuard (int holdMsToUse) noexcept : holdMs (holdMsToUse) {}

    // The screen has just appeared.
    void restart (juce::uint32 nowMs) noexcept
    {
        shownAtMs = nowMs;
        pressBeganTooSoon = false;
    }

    // A press begins (a button or key goes down): too soon, it starts the wait again, and its own
    // click is refused however long the press is held.
    void pressBegins (juce::uint32 nowMs) noexcept
    {
        pressBeganTooSoon = tooSoon (nowMs);

        if (pressBeganTooSoon)
            shownAtMs = nowMs;
    }

    // True when a click arriving now would act.
    bool wouldAdmit (juce::uint32 nowMs) const noexcept  { return ! tooSoon (nowMs) && ! pressBeganTooSoon; }

    // A click arrives: true when it may act. One that is too soon, or ends a press that began too
    // soon, starts the wait again.
    bool admits (juce::uint32 nowMs) noexcept
    {
        if (wouldAdmit (nowMs))
            return true;

        shownAtMs = nowMs;
        pressBeganTooSoon = false;
        return false;
    }

    // The wait: a second, and never shorter than the system's double-click time.
    static int holdFor (int doubleClickMs) noexcept     { return juce::jmax (1000, doubleClickMs); }

private:
    bool tooSoon (juce::uint32 nowMs) const noexcept     { return (juce::int32) (nowMs - shownAtMs) < holdMs; }

    int holdMs;
    juce::uint32 shownAtMs = 0;
    bool pressBeganTooSoon = false;
};
