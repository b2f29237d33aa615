#pragma once

#include <juce_events/juce_events.h>

#include "device/ProgramClock.h"
#include "simulator/SimulatorControl.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

//==============================================================================
// The campaign's clock: the program's waits, the simulator's delays and the campaign's own moments
// all run on it, and it moves only when nothing can happen before the next of them. A wait that
// would take minutes then passes as soon as every thread of the program is waiting, the simulator
// has nothing due and the message loop has nothing left to handle.
//
// CAMPAIGN_TRACE in the environment prints every wait and every long move of the clock.
//
// Who moves it: the campaign's loop on the message thread (advanceIfIdle), which knows that its
// own queue is empty; while the message thread is held elsewhere (in a wait of the program's on
// this clock, or in a plain wait for a thread to end), a keeper thread of the clock's own.
class CampaignClock final : public ProgramClock
{
public:
    struct Settings
    {
        // How long everything must have stood still before the keeper moves the clock while the
        // message thread is busy outside both the campaign's loop and this clock's waits.
        int keeperQuietMs = 2;

        // A broken variant of the program for the control mode: waits this long or longer never
        // end by time (0: every wait has its bound).
        int unboundedFromMs = 0;
    };

    explicit CampaignClock (Settings settingsToUse);
    ~CampaignClock() override;

    juce::uint32 millisecondCounter() override;
    bool wait (LocalEvent& event, int timeoutMs) override;

    long long nowUs() const noexcept        { return now.load(); }
    long long nowMs() const noexcept        { return now.load() / 1000; }

    // The thread whose waits say whether the program is busy: the worker. `running` says whether
    // it runs at all.
    void setWorker (std::function<bool()> running, const juce::Thread* thread);

    // The campaign's next moment of its own (us on this clock), or -1 for none.
    void setDriverMoment (long long atUs)   { driverMoment = atUs; }

    // On the message thread, with its queue just found empty: moves the clock to the next moment
    // when nothing can happen before it. True when it moved.
    bool advanceIfIdle (const std::function<bool()>& queueEmpty);

    // Nothing at all is waiting to happen: no wait with a bound, no delivery, no moment.
    bool isStill();

    // True when another thread of the process is runnable, as the kernel sees it (Linux; false
    // elsewhere): it may be about to begin or end a wait.
    static bool othersRunnable();

    // The campaign's loop marks where the message thread is: in the loop itself, or handling a
    // message (maybe held there by the program), and when it is about to block until the next
    // one: true when it may (nothing began or ended a wait since its last advanceIfIdle).
    void enterLoop()                        { inLoop = true; }
    void leaveLoop()                        { inLoop = false; ++activity; }
    bool loopMayBlock();

    // How often the clock was moved, for the figures.
    int moves() const noexcept              { return moveCount.load(); }

    static constexpr long long never = std::numeric_limits<long long>::max();

private:
    struct Waiter
    {
        LocalEvent* event;
        long long deadline;
        juce::Thread::ThreadID thread;
        std::atomic<bool> leaving { false };    // its signal has come
    };

    bool othersWaitingLocked();
    bool anyWaitEndingLocked (long long t) const;
    bool advance (const std::function<bool()>& queueEmpty);

    // Posts what the simulator has due now (on this thread); true when there was any.
    bool postDue();

    // True while a message posted to the program's window has not yet been handled (natively).
    static bool messagesOnTheirWay();
    void keep();

public:
    static long long simulatorNow();

private:
    const Settings settings;
    std::atomic<long long> now { 3'600'000'000LL };     // an hour in: the counter never starts at 0
    std::atomic<long long> driverMoment { -1 };
    std::atomic<bool> inLoop { false };
    std::atomic<bool> loopBlocked { false };
    std::atomic<long long> postedWhenLoopBlocked { 0 };
    std::atomic<juce::uint64> lookedAtActivity { 0 };
    std::atomic<int> messageThreadWaits { 0 };
    std::atomic<juce::uint64> activity { 0 };
    std::atomic<int> moveCount { 0 };

    std::mutex lock;
    std::vector<Waiter*> waiters;
    std::function<bool()> workerRunning;
    const juce::Thread* worker = nullptr;

    std::atomic<bool> keeperEnds { false };
    std::thread keeper;

    static std::atomic<CampaignClock*> current;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CampaignClock)
};
