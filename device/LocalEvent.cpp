#include "device/LocalEvent.h"

#include <chrono>

#if defined (_WIN32)

LocalEvent::LocalEvent()
{
    InitializeCriticalSection (&lock);
    InitializeConditionVariable (&changed);
}

LocalEvent::~LocalEvent()
{
    DeleteCriticalSection (&lock);
}

void LocalEvent::set()
{
    EnterCriticalSection (&lock);
    signalled = true;
    LeaveCriticalSection (&lock);

    // Woken once the lock is left, so that the waiter does not run straight into it.
    WakeConditionVariable (&changed);
}

void LocalEvent::reset()
{
    EnterCriticalSection (&lock);
    signalled = false;
    LeaveCriticalSection (&lock);
}

bool LocalEvent::wait (int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs > 0 ? timeoutMs : 0);

    EnterCriticalSection (&lock);

    // A condition variable may wake without a signal: the time left is worked out again each
    // round, rounded up to whole milliseconds so that the wait never ends early.
    while (! signalled)
    {
        const auto left = deadline - Clock::now();

        if (left <= Clock::duration::zero())
            break;

        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds> (left).count();
        SleepConditionVariableCS (&changed, &lock, (DWORD) leftMs);
    }

    const auto taken = signalled;
    signalled = false;
    LeaveCriticalSection (&lock);
    return taken;
}

bool LocalEvent::waitUnless (const std::function<bool (bool)>& stopWaiting)
{
    EnterCriticalSection (&lock);

    while (! stopWaiting (signalled) && ! signalled)
        SleepConditionVariableCS (&changed, &lock, INFINITE);

    const auto taken = signalled;
    signalled = false;
    LeaveCriticalSection (&lock);
    return taken;
}

void LocalEvent::wakeWaiters()
{
    // Through the lock: a waiter between its look at the condition and its sleep misses no wake-up.
    EnterCriticalSection (&lock);
    LeaveCriticalSection (&lock);
    WakeAllConditionVariable (&changed);
}

bool LocalEvent::isSignalled()
{
    EnterCriticalSection (&lock);
    const auto result = signalled;
    LeaveCriticalSection (&lock);
    return result;
}

#else

LocalEvent::LocalEvent() = default;
LocalEvent::~LocalEvent() = default;

void LocalEvent::set()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        signalled = true;
    }

    changed.notify_one();
}

void LocalEvent::reset()
{
    const std::lock_guard<std::mutex> guard (lock);
    signalled = false;
}

bool LocalEvent::wait (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);

    if (! changed.wait_for (guard, std::chrono::milliseconds (timeoutMs > 0 ? timeoutMs : 0), [this] { return signalled; }))
        return false;

    signalled = false;
    return true;
}

bool LocalEvent::waitUnless (const std::function<bool (bool)>& stopWaiting)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [&] { return stopWaiting (signalled) || signalled; });

    const auto taken = signalled;
    signalled = false;
    return taken;
}

void LocalEvent::wakeWaiters()
{
    // Through the lock: a waiter between its look at the condition and its sleep misses no wake-up.
    {
        const std::lock_guard<std::mutex> guard (lock);
    }

    changed.notify_all();
}

bool LocalEvent::isSignalled()
{
    const std::lock_guard<std::mutex> guard (lock);
    return signalled;
}

#endif
