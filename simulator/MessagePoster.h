#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// The simulator's own thread. Window messages reach the program from here only, as they would
// from a real HID library's reader thread, so the program can never rely on a message being
// handled inside the call that caused it.
//
// Deliveries run in order of their due time (equal times in the order they were scheduled), one
// at a time, without this object's lock held, so a delivery may take other locks freely. On a
// clock of the caller's, every delivery runs on a caller's thread instead: what a move of the
// clock makes due on the thread that reports the move (clockAdvanced), what is due at once on the
// thread that schedules it. The messages are still only posted, never handled, there.
class MessagePoster final
{
public:
    using Delivery = std::function<void()>;

    MessagePoster() = default;
    ~MessagePoster();

    // Starts the thread; nothing happens if it runs already.
    void start();

    // Ends the thread and drops every delivery not yet made. Must not be called from a delivery.
    void stop();

    bool isRunning() const;

    // Schedules a delivery `delay` from now. Refused (false) while the thread is not running:
    // whatever is asked for while stopped is lost, not kept for a later start.
    bool schedule (std::chrono::milliseconds delay, Delivery delivery);

    // Forgets every delivery not yet made; the thread keeps running.
    void dropPending();

    // While held, nothing is delivered; deliveries pile up and go out in order once released.
    void setHeld (bool shouldHold);

    // Waits until nothing is scheduled and no delivery is under way; false if the time-out passed.
    bool waitUntilIdle (std::chrono::milliseconds timeout);

    // Delays run on this clock (microseconds) instead of the real one; null for the real one.
    // On a clock of the caller's, clockAdvanced makes every delivery now due on the caller's
    // thread before it returns (the caller calls it whenever nextDue is not in the future), and
    // nextDue says when the next delivery is due on it.
    using TimeSource = long long (*)();
    void setTimeSource (TimeSource source);
    void clockAdvanced();

    // The due time of the first delivery not yet made (on the time source's clock; now while one
    // is under way), or -1 when there is none or deliveries are held.
    long long nextDue() const;

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    void run();

    // Makes the deliveries that are due, in order, until none is; one caller at a time.
    void deliverDue();
    bool isIdle() const    { return pending.empty() && ! delivering; }
    Clock::time_point now() const;

    std::mutex controlLock;     // serialises start and stop, so two callers never join twice
    std::mutex deliveryLock;    // held while a delivery runs, on whichever thread; taken before lock
    std::atomic<std::thread::id> deliveringThread {};
    mutable std::mutex lock;
    std::condition_variable wakeUp, becameIdle;
    std::map<Key, Delivery> pending;
    std::uint64_t nextSequence = 0;
    bool running = false, stopping = false, held = false, delivering = false;
    TimeSource timeSource = nullptr;
    std::thread thread;

    MessagePoster (const MessagePoster&) = delete;
    MessagePoster& operator= (const MessagePoster&) = delete;
};
