#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace testing_support
{
    // Runs JUCE's message loop on the calling (message) thread for the given time.
    void pumpMessages (int milliseconds);

    // Runs the message loop until the condition holds or the time-out passes; true when it held.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);
}
