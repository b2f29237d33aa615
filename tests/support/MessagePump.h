#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace testing_support
{
    // Runs JUCE's message loop on the calling (message) thread for the given time.
    void pumpMessages (int milliseconds);

    // Runs the message loop until the condition holds or the time-out passes; true when it held.
    // The loop blocks until a message comes, and is woken every wakeIntervalMs to look at the
    // condition even when nothing else posts; whoever times what the loop does wakes it seldom.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000, int wakeIntervalMs = 2);
}
