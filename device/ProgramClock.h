#pragma once

#include <juce_core/juce_core.h>

#include "device/LocalEvent.h"

//==============================================================================
// The one clock the program's waits and times go by: the 1 ms and 100 ms waits between the
// worker's passes, the reply wait, the removal's grace, the bounds on a busy device and the hold
// before Start takes a press. The program runs on the real one; a test may run it on a clock of
// its own, on which a wait of minutes passes as soon as nothing else is left to happen.
class ProgramClock
{
public:
    virtual ~ProgramClock() = default;

    // A monotonic counter in milliseconds (wrapping), as juce::Time::getMillisecondCounter.
    virtual juce::uint32 millisecondCounter() = 0;

    // Waits up to timeoutMs for the event's signal and takes it; false when the time passed first
    // (LocalEvent::wait on this clock).
    virtual bool wait (LocalEvent& event, int timeoutMs) = 0;

    static ProgramClock& real()
    {
        struct RealClock final : public ProgramClock
        {
            juce::uint32 millisecondCounter() override           { return juce::Time::getMillisecondCounter(); }
            bool wait (LocalEvent& event, int timeoutMs) override   { return event.wait (timeoutMs); }
        };

        static RealClock clock;
        return clock;
    }
};
