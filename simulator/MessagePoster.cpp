#include "simulator/MessagePoster.h"

#include <algorithm>

MessagePoster::~MessagePoster()
{
   #if defined (_WIN32)
    // Destroyed while the library is unloaded, under the loader lock: a thread the program left
    // running can no longer end (it would need that lock), and at process exit it is gone already.
    if (thread.joinable())
        thread.detach();
   #else
    stop();
   #endif
}

void MessagePoster::start()
{
    const std::lock_guard<std::mutex> control (controlLock);
    const std::lock_guard<std::mutex> guard (lock);

    if (running)
        return;

    running = true;
    stopping = false;
    thread = std::thread ([this] { run(); });
}

void MessagePoster::stop()
{
    const std::lock_guard<std::mutex> control (controlLock);

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! running)
            return;

        stopping = true;
        pending.clear();
    }

    wakeUp.notify_all();
    thread.join();

    // A delivery under way on a thread that moved the clock ends before this does.
    {
        const std::lock_guard<std::mutex> oneAtATime (deliveryLock);
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        running = false;
        stopping = false;
    }

    becameIdle.notify_all();
}

bool MessagePoster::isRunning() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return running && ! stopping;
}

bool MessagePoster::schedule (std::chrono::milliseconds delay, Delivery delivery)
{
    auto inlineDue = false;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! running || stopping)
            return false;

        const auto due = now() + std::max (delay, std::chrono::milliseconds (0));
        pending.emplace (Key { due, nextSequence++ }, std::move (delivery));

        // On a caller's clock the callers make the deliveries: what is due later when the clock
        // is moved past it (clockAdvanced), what is due at once here, by the thread that asks
        // (unless it is making a delivery itself: then the one under way makes this one next).
        if (timeSource != nullptr)
        {
            if (due > now() || deliveringThread == std::this_thread::get_id())
                return true;

            inlineDue = true;
        }
    }

    if (inlineDue)
    {
        deliverDue();
        return true;
    }

    wakeUp.notify_all();
    return true;
}

void MessagePoster::dropPending()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        pending.clear();
    }

    becameIdle.notify_all();
}

void MessagePoster::setHeld (bool shouldHold)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        held = shouldHold;
    }

    wakeUp.notify_all();
}

bool MessagePoster::waitUntilIdle (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (lock);
    return becameIdle.wait_for (guard, timeout, [this] { return isIdle(); });
}

void MessagePoster::run()
{
    std::unique_lock<std::mutex> guard (lock);

    while (! stopping)
    {
        if (held || pending.empty())
        {
            wakeUp.wait (guard);
            continue;
        }

        // On a caller's clock the caller makes every delivery.
        if (timeSource != nullptr)
        {
            wakeUp.wait (guard);
            continue;
        }

        if (const auto due = pending.begin()->first.first; due > now())
        {

            // A copy: while the lock is released in the wait, the entry may be dropped (reset,
            // stop), and the wait still reads its time when it wakes.
            wakeUp.wait_until (guard, due);
            continue;
        }

        guard.unlock();
        deliverDue();
        guard.lock();
    }
}

void MessagePoster::deliverDue()
{
    const std::lock_guard<std::mutex> oneAtATime (deliveryLock);
    deliveringThread = std::this_thread::get_id();

    struct Done
    {
        std::atomic<std::thread::id>& thread;
        ~Done()   { thread = std::thread::id(); }
    } done { deliveringThread };

    for (;;)
    {
        Delivery delivery;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (stopping || held || pending.empty() || pending.begin()->first.first > now())
                return;

            delivery = std::move (pending.begin()->second);
            pending.erase (pending.begin());
            delivering = true;
        }

        delivery();

        {
            const std::lock_guard<std::mutex> guard (lock);
            delivering = false;

            if (isIdle())
                becameIdle.notify_all();
        }
    }
}

MessagePoster::Clock::time_point MessagePoster::now() const
{
    if (timeSource != nullptr)
        return Clock::time_point (std::chrono::microseconds (timeSource()));

    return Clock::now();
}

void MessagePoster::setTimeSource (TimeSource source)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        timeSource = source;
    }

    wakeUp.notify_all();
}

void MessagePoster::clockAdvanced()
{
    // What is due goes out here, on the thread that moved the clock (or found something due),
    // before the clock moves again: the messages are still only posted, and a hand-over to this
    // object's thread for each would cost more than the rest of an exchange on a clock that needs
    // no waiting.
    deliverDue();
}

long long MessagePoster::nextDue() const
{
    const std::lock_guard<std::mutex> guard (lock);

    if (delivering)
        return std::chrono::duration_cast<std::chrono::microseconds> (now().time_since_epoch()).count();

    if (held || pending.empty())
        return -1;

    return std::chrono::duration_cast<std::chrono::microseconds> (pending.begin()->first.first.time_since_epoch()).count();
}
