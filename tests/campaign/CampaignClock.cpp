#include "tests/campaign/CampaignClock.h"
#include "simulator/SimulatorControl.h"

#if ! JUCE_WINDOWS
 #include "platform/StandIns.h"
#endif

#include <algorithm>
#include <chrono>
#include <utility>

#if JUCE_LINUX
 #include <dirent.h>
 #include <sched.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<CampaignClock*> CampaignClock::current { nullptr };

namespace
{
    long long SIM_CALL simulatorClock()
    {
        return CampaignClock::simulatorNow();
    }
}

namespace
{
    // Asked on every wait: read once.
    bool tracing()
    {
        static const bool wanted = std::getenv ("CAMPAIGN_TRACE") != nullptr;
        return wanted;
    }
}

long long CampaignClock::simulatorNow()
{
    auto* clock = current.load();
    return clock != nullptr ? clock->nowUs() : 0;
}

//==============================================================================
CampaignClock::CampaignClock (Settings settingsToUse)
    : settings (settingsToUse)
{
    current = this;
    SIM_SetClock (&simulatorClock);
    keeper = std::thread ([this] { keep(); });
}

CampaignClock::~CampaignClock()
{
    keeperEnds = true;
    keeper.join();
    SIM_SetClock (nullptr);
    current = nullptr;
}

juce::uint32 CampaignClock::millisecondCounter()
{
    return (juce::uint32) (now.load() / 1000);
}

bool CampaignClock::wait (LocalEvent& event, int timeoutMs)
{
   #if JUCE_LINUX
    // The framework starts its threads with a policy of their own: each that waits here joins the
    // campaign's batch (see CampaignMain.cpp) at its first wait.
    static thread_local bool batched = false;

    if (! std::exchange (batched, true))
    {
        const sched_param batch {};
        sched_setscheduler (0, SCHED_BATCH, &batch);
    }
   #endif

    if (timeoutMs <= 0)
        return event.wait (0);

    const auto unbounded = settings.unboundedFromMs > 0 && timeoutMs >= settings.unboundedFromMs;
    Waiter waiter { &event, unbounded ? never : now.load() + (long long) timeoutMs * 1000,
                    juce::Thread::getCurrentThreadId(), {} };
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    {
        const std::lock_guard<std::mutex> guard (lock);
        waiters.push_back (&waiter);
    }

    ++activity;

    if (tracing())
        std::fprintf (stderr, "wait %p %d ms at %lld on %s, %d written\n", (void*) &event, timeoutMs, now.load() / 1000,
                      onMessageThread ? "message thread" : juce::Thread::getCurrentThread() != nullptr ? juce::Thread::getCurrentThread()->getThreadName().toRawUTF8() : "?",
                      SIM_WrittenCount());

    // The campaign's loop, blocked until its next message, must look again: a message of the
    // simulator's posted since it blocked (a reply due at once, posted by the write just made)
    // wakes it, as does one still on its way natively; else one is sent for the purpose (under
    // wine each is a request to its server).
    if (onMessageThread)
        ++messageThreadWaits;
    else if (loopBlocked.exchange (false) && SIM_PostedCount() == postedWhenLoopBlocked.load() && ! messagesOnTheirWay())
        juce::MessageManager::callAsync ([] {});

    const auto taken = event.waitUnless ([this, &waiter] (bool signalled)
    {
        if (signalled)
            waiter.leaving = true;

        return now.load() >= waiter.deadline;
    });

    if (onMessageThread)
        --messageThreadWaits;

    {
        const std::lock_guard<std::mutex> guard (lock);
        waiters.erase (std::find (waiters.begin(), waiters.end(), &waiter));
    }

    ++activity;

    if (tracing())
        std::fprintf (stderr, "  woke %s at %lld\n", taken ? "signalled" : "by time", now.load() / 1000);

    return taken;
}

void CampaignClock::setWorker (std::function<bool()> running, const juce::Thread* thread)
{
    const std::lock_guard<std::mutex> guard (lock);
    workerRunning = std::move (running);
    worker = thread;
}

//==============================================================================
bool CampaignClock::othersWaitingLocked()
{
    // The worker is the thread that acts between its waits; the thread that sends Leave acts only
    // once the worker has ended, and the message thread is the caller or in a wait of its own.
    if (workerRunning == nullptr || ! workerRunning())
        return true;

    const auto id = worker->getThreadId();
    return std::any_of (waiters.begin(), waiters.end(), [id] (const Waiter* w) { return w->thread == id; });
}

bool CampaignClock::anyWaitEndingLocked (long long t) const
{
    // A wait that has ended, by time or by its signal, and not yet been left: its thread is about
    // to act. Looked at before the message queue too, which costs a system call to ask.
    return std::any_of (waiters.begin(), waiters.end(), [t] (const Waiter* w)
    {
        return w->deadline <= t || w->leaving.load() || w->event->isSignalled();
    });
}

bool CampaignClock::advance (const std::function<bool()>& queueEmpty)
{
    // Looked at twice, a moment apart, before a wait is ended by time: a thread that has just been
    // handed its signal may not show it yet.
    long long target = never, firstTarget = never;
    juce::uint64 firstActivity = 0;

    // What the simulator has due is posted first, and is then in the message thread's queue: the
    // call ends as after a move. What a write makes due later is met below, and posted next time.
    if (postDue())
        return true;

    for (int look = 0; look < 2; ++look)
    {
        if (look == 1)
            for (int i = 0; i < 4; ++i)
                std::this_thread::yield();

        const auto seen = activity.load();
        const auto t = now.load();

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (! othersWaitingLocked() || anyWaitEndingLocked (t))
                return false;
        }

        if (queueEmpty != nullptr && ! queueEmpty())
            return false;

        const std::lock_guard<std::mutex> guard (lock);

        // Something began or ended a wait meanwhile: look again later.
        if (activity.load() != seen || now.load() != t)
            return false;

        const auto due = SIM_NextDueUs();

        if (due >= 0 && due <= t)
            return false;   // made due by a write since the look above: the next look posts it

        target = never;
        auto endsAWait = false;

        if (anyWaitEndingLocked (t))
            return false;

        for (const auto* w : waiters)
            target = std::min (target, w->deadline);

        if (due >= 0 && due < target)
            target = due;

        // The campaign's own moments wait while the message thread is held elsewhere.
        if (const auto moment = driverMoment.load(); moment >= 0 && queueEmpty != nullptr)
        {
            if (moment <= t)
                return false;

            target = std::min (target, moment);
        }

        if (target == never)
            return false;

        for (const auto* w : waiters)
            endsAWait = endsAWait || w->deadline <= target;

        if (look == 0)
        {
            if (endsAWait)
            {
                firstTarget = target;
                firstActivity = seen;
                continue;
            }
        }
        else if (target != firstTarget || seen != firstActivity)
        {
            return false;
        }

        if (tracing() && target - t >= 1000000)
            std::fprintf (stderr, "clock %lld -> %lld ms (%d waiters, due %lld) by %s, %d writes\n", t / 1000, target / 1000,
                          (int) waiters.size(), due < 0 ? -1 : due / 1000, queueEmpty != nullptr ? "loop" : "keeper",
                          SIM_CallCount ("HID_Write"));

        now = target;

        for (const auto* w : waiters)
            if (w->deadline <= target)
                w->event->wakeWaiters();

        ++moveCount;
        ++activity;
        break;
    }

    SIM_ClockAdvanced();
    return true;
}

bool CampaignClock::postDue()
{
    if (const auto due = SIM_NextDueUs(); due < 0 || due > now.load())
        return false;

    SIM_ClockAdvanced();
    ++activity;
    return true;
}

bool CampaignClock::othersRunnable()
{
   #if JUCE_LINUX
    // What the kernel says of each thread of the process: one woken but not yet given a core (a
    // loaded machine) is runnable, whatever the quiet spell above suggests.
    const auto self = (long) syscall (SYS_gettid);
    auto* tasks = opendir ("/proc/self/task");

    if (tasks == nullptr)
        return false;

    auto runnable = false;

    while (auto* entry = readdir (tasks))
    {
        const auto tid = std::atol (entry->d_name);

        if (tid <= 0 || tid == self)
            continue;

        char path[64], stat[512] = {};
        std::snprintf (path, sizeof (path), "/proc/self/task/%ld/stat", tid);

        if (auto* file = std::fopen (path, "r"))
        {
            const auto length = std::fread (stat, 1, sizeof (stat) - 1, file);
            std::fclose (file);
            stat[length] = 0;

            // "tid (name) S ...": the state follows the last parenthesis (a name may hold one).
            if (const auto* close = std::strrchr (stat, ')'); close != nullptr && close[1] == ' ' && close[2] == 'R')
                runnable = true;
        }

        if (runnable)
            break;
    }

    closedir (tasks);
    return runnable;
   #else
    return false;
   #endif
}

bool CampaignClock::messagesOnTheirWay()
{
   #if JUCE_WINDOWS
    return false;
   #else
    return standInMessagesInFlight() > 0;
   #endif
}

bool CampaignClock::advanceIfIdle (const std::function<bool()>& queueEmpty)
{
    lookedAtActivity = activity.load();
    return advance (queueEmpty);
}

bool CampaignClock::loopMayBlock()
{
    postedWhenLoopBlocked = SIM_PostedCount();
    loopBlocked = true;

    // A wait begun or ended since the loop last looked was begun by a thread that may have found
    // the loop still running, and so not woken it: the loop looks again instead of blocking.
    if (activity.load() == lookedAtActivity.load())
        return true;

    loopBlocked = false;
    return false;
}

bool CampaignClock::isStill()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! othersWaitingLocked() || SIM_NextDueUs() >= 0 || driverMoment.load() >= 0)
        return false;

    return std::all_of (waiters.begin(), waiters.end(), [] (const Waiter* w)
    {
        return w->deadline == never && ! w->leaving.load() && ! w->event->isSignalled();
    });
}

void CampaignClock::keep()
{
    using RealClock = std::chrono::steady_clock;
    auto lastActivity = activity.load();
    auto quietSince = RealClock::now();

    while (! keeperEnds.load())
    {
       #if JUCE_WINDOWS
        // Whole milliseconds: MinGW's runtime spends a shorter sleep reading the clock in a loop,
        // a core's worth of time taken from the program under test.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
       #else
        std::this_thread::sleep_for (std::chrono::microseconds (messageThreadWaits.load() > 0 ? 50 : 500));
       #endif

        // Due messages go out whatever the message thread does, as a device library's would: a
        // reply to a thread the clock does not watch, or to a write made while it is held.
        if (postDue())
            continue;

        // Held in a wait on this clock, the message thread handles nothing meanwhile (it may be
        // in a message the campaign's loop handed on while it looked whether the queue was empty).
        if (messageThreadWaits.load() > 0)
        {
            advance (nullptr);
            continue;
        }

        if (inLoop.load())
        {
            lastActivity = activity.load();
            quietSince = RealClock::now();
            continue;
        }

        // The campaign's loop blocked for its next message while all stands still: woken to look.
        if (loopBlocked.load() && RealClock::now() - quietSince >= std::chrono::milliseconds (settings.keeperQuietMs)
             && loopBlocked.exchange (false))
        {
            juce::MessageManager::callAsync ([] {});
            quietSince = RealClock::now();
            continue;
        }

        // Held in a handler (a plain wait for a thread to end): moved only once all stands still.
        if (const auto a = activity.load(); a != lastActivity)
        {
            lastActivity = a;
            quietSince = RealClock::now();
            continue;
        }

        // Never while a message is on its way to the message thread: behind the handler it waits
        // in the queue, and may be the reply a waiting exchange is about to be woken by.
        if (RealClock::now() - quietSince >= std::chrono::milliseconds (settings.keeperQuietMs)
             && ! messagesOnTheirWay() && ! othersRunnable() && advance (nullptr))
        {
            lastActivity = activity.load();
            quietSince = RealClock::now();
        }
    }
}
