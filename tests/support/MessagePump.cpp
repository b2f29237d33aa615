#include "tests/support/MessagePump.h"

namespace juce
{
    // JUCE's own per-platform step of its message loop: waits for the next message and dispatches
    // it. runDispatchLoopUntil would sleep a whole millisecond whenever the queue is empty, which
    // adds a millisecond to every device exchange a test drives.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testing_support
{
    namespace
    {
        // Wakes the blocking wait regularly, so that conditions and time-outs are looked at even
        // when nothing else posts a message.
        struct Waker final : private juce::Timer
        {
            explicit Waker (int intervalMs)     { startTimer (intervalMs); }
            ~Waker() override   { stopTimer(); }
            void timerCallback() override {}
        };
    }

    void pumpMessages (int milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs, int wakeIntervalMs)
    {
        const Waker waker (wakeIntervalMs);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return condition();

            juce::dispatchNextMessageOnSystemQueue (false);
        }

        return true;
    }
}
