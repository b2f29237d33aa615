#pragma once

#include "platform/WinApi.h"

#include <functional>

#if ! defined (_WIN32)
 #include <condition_variable>
 #include <mutex>
#endif

//==============================================================================
/**
    An auto-reset event in the process's own memory: set, reset and a bounded wait, as a Windows
    event of that kind behaves. A wait that returns true has taken the signal; the next wait blocks
    until the next set. The main component hands each device reply to the waiting thread with one,
    and wakes the update worker from its wait between passes with another.

    On Windows it is a critical section and a condition variable, which settle an uncontended
    hand-over within the process, where a kernel event costs a trip through the kernel's object
    manager for every set, reset and wait (and under wine a request to its server, the larger
    part of an exchange's time there). A timed wait also ends on time there, where a kernel wait's
    time-out is rounded to the server's clock. Off Windows a mutex and a condition variable.

    Every operation may be called from any thread.
*/
class LocalEvent final
{
public:
    LocalEvent();
    ~LocalEvent();

    /** Signals the event and wakes one waiter; a signal nobody waits for stays until taken. */
    void set();

    /** Takes back a signal nobody has taken yet. */
    void reset();

    /** Waits up to the time given (ms; 0 looks without waiting) for the signal and takes it; false
        when the time passed first. Never returns false before that time has passed.
    */
    bool wait (int timeoutMs);

    /** For a clock of a test's own (ProgramClock): waits without a time limit until the signal
        comes (taken: true) or `stopWaiting` holds (false). It is asked, under the event's lock and
        with whether the signal is there, on entry and again after every set and wakeWaiters, so
        that the clock learns of a signal before the waiter has taken it.
    */
    bool waitUnless (const std::function<bool (bool signalled)>& stopWaiting);

    /** Wakes every waiter of waitUnless to look at its condition again; sets no signal. */
    void wakeWaiters();

    /** True while a signal waits to be taken (a waiter may have been woken and not yet run). */
    bool isSignalled();

private:
   #if defined (_WIN32)
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
   #else
    std::mutex lock;
    std::condition_variable changed;
   #endif
    bool signalled = false;

    LocalEvent (const LocalEvent&) = delete;
    LocalEvent& operator= (const LocalEvent&) = delete;
};
