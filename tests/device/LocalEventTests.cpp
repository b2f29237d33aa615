// The in-process auto-reset event that hands a device reply to the waiting thread and wakes the
// worker between passes: the semantics of a Windows auto-reset event, on every build.

#include <gtest/gtest.h>

#include "device/LocalEvent.h"
#include "tests/device/GenerousWait.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Expected outcomes are steps too, so a row reads as a script: set and reset act on the event,
    // signalled and timedOut wait on it and check the result.
    enum class Step { set, reset, signalled, timedOut };

    struct LocalEventCase
    {
        const char* label;
        std::vector<Step> steps;
    };

    // GoogleTest calls this to print the parameter of a failing case, so the report shows the
    // label instead of raw bytes.
    void PrintTo (const LocalEventCase& c, std::ostream* os)     { *os << c.label; }

    // In SetTwiceIsOneSignal the second set finds the event already signalled and adds nothing:
    // the first wait returns true and takes the signal, the second returns false. Signals are a
    // state, not a count.
    const LocalEventCase localEventCases[] =
    {
        { "StartsUnsignalled",          { Step::timedOut } },
        { "LetsOneWaitThrough",         { Step::set, Step::signalled, Step::timedOut } },
        { "SetTwiceIsOneSignal",        { Step::set, Step::set, Step::signalled, Step::timedOut } },
        { "ResetTakesTheSignalBack",    { Step::set, Step::reset, Step::timedOut } },
        { "ResetWithoutASignal",        { Step::reset, Step::timedOut, Step::set, Step::signalled } },
        { "SignalsAgainAfterAWait",     { Step::set, Step::signalled, Step::set, Step::signalled } },
    };

    class LocalEventTest : public ::testing::TestWithParam<LocalEventCase> {};

    TEST_P (LocalEventTest, BehavesAsAnAutoResetEvent)
    {
        LocalEvent event;
        const auto& steps = GetParam().steps;

        for (size_t i = 0; i < steps.size(); ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i));

            switch (steps[i])
            {
                case Step::set:        event.set(); break;
                case Step::reset:      event.reset(); break;
                // A wait of 0 only tests the state, but a successful one still takes the signal,
                // so these checks change what later steps see.
                case Step::signalled:  EXPECT_TRUE (event.wait (0)); break;
                case Step::timedOut:   EXPECT_FALSE (event.wait (0)); break;
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P (LocalEvent, LocalEventTest, ::testing::ValuesIn (localEventCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    TEST (LocalEventWaits, FiniteWaitWithoutASignalEndsFalse)
    {
        LocalEvent event;
        EXPECT_FALSE (event.wait (20));
    }

    TEST (LocalEventWaits, WaiterIsWokenBySetOnAnotherThread)
    {
        LocalEvent event;
        // The start value of -1 belongs to neither outcome, so a waiter that never stored a result
        // cannot pass for one that did.
        std::atomic<int> result { -1 };

        std::thread waiter ([&] { result = event.wait (generousWaitMs) ? 1 : 0; });
        // No start-up handshake is needed: if set() comes before the wait begins, the signal stays
        // until the waiter takes it.
        event.set();
        waiter.join();

        EXPECT_EQ (result.load(), 1);
        EXPECT_FALSE (event.wait (0)) << "the waiter took the one signal";
    }

    // Replies handed over one after another, as the exchange does: every signal reaches the
    // waiter exactly once, none is lost between a wait's end and the next set.
    TEST (LocalEventWaits, EveryHandOverArrivesOnce)
    {
        // Two events make a strict ping-pong: reply goes to the waiter, next comes back. Without
        // the answer, two sets in a row could merge into one signal and the count would fall
        // short.
        LocalEvent reply, next;
        constexpr int handOvers = 2000;
        std::atomic<int> received { 0 }, lost { 0 };

        std::thread waiter ([&]
        {
            for (int i = 0; i < handOvers; ++i)
            {
                if (reply.wait (generousWaitMs))
                    ++received;
                else
                    ++lost;

                // Answers even after a lost reply, so the main loop goes on and the loss is
                // counted.
                next.set();
            }
        });

        for (int i = 0; i < handOvers; ++i)
        {
            reply.set();
            ASSERT_TRUE (next.wait (generousWaitMs)) << "hand-over " << i;
        }

        waiter.join();
        EXPECT_EQ (received.load(), handOvers);
        EXPECT_EQ (lost.load(), 0);
        EXPECT_FALSE (reply.wait (0));
    }
}
