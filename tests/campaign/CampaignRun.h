#pragma once

#include "tests/campaign/Schedule.h"

#include <vector>

//==============================================================================
// One schedule run through the real main component against the simulated device on the
// campaign's clock, and judged: the invariants below, each stated as the person at the program
// and the device would state it, from what they can see (the screen, the reports the device
// received, its flash), never from the program's own variables.
namespace campaign
{
    enum class Invariant
    {
        ends,               // never sticks: ends, or rests on a screen with a way out, within the bounds
        writesAfterStart,   // nothing written to the device unless Start was pressed after the Ready screen's hold
        silentAfterEnd,     // nothing reaches the device after Leave or Finish
        completeMeansFlash, // the Complete screen only with the device's flash equal to the checked image
        failureShowsCode,   // a failure screen shows one of the result codes, the one the schedule decides
        screenShowsState,   // the buttons shown are the ones the state offers
        libraryClosed,      // the library is closed at the end
        count
    };

    const char* nameOf (Invariant invariant);

    // Deliberately broken variants of the program's rules, for the control mode: each must be
    // caught by the invariant meant for it.
    enum class Variant
    {
        none,
        startAtOnce,        // Start acts on the first press (no hold): writesAfterStart
        unboundedReplyWait, // the reply wait without its bound: ends
        lostBlockComplete,  // a device that loses a block it confirmed, which the Complete believes: completeMeansFlash
        count
    };

    const char* nameOf (Variant variant);
    Invariant meantToCatch (Variant variant);

    struct Broken
    {
        Invariant invariant;
        juce::String detail;
    };

    struct Verdict
    {
        std::vector<Broken> broken;
        int finalState = 0;
        juce::int64 virtualMs = 0;      // how long the run took on the campaign's clock
        int clockMoves = 0;
        int commandsWritten = 0;        // reports the device received, for the figures

        bool failed() const noexcept                  { return ! broken.empty(); }
        bool caught (Invariant invariant) const;
        juce::String describe() const;
    };

    Verdict run (const Schedule& schedule, Variant variant = Variant::none);

    // The smallest schedule (by its kept elements) that still breaks the same invariant.
    Schedule shrink (const Schedule& failing, Invariant invariant, Variant variant = Variant::none);
}
