#pragma once

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
// Keeps the machine from sleeping while the device is rewritten. A laptop that sleeps mid-write
// (an idle timeout, a closed lid, a sleep button) stops the transfer half-way and leaves the
// device without usable firmware, so from the Prepare command until the update has ended the
// program tells Windows that the system is required.
//
// Windows keeps this request per thread: it lasts until the thread that made it clears it, or
// ends. So one object is held and cleared on one thread, the worker's, and the object's end clears
// it; clearing it from another thread would clear nothing.
//
// Every request goes through here and is recorded, with what Windows answered (the thread's state
// before) and the thread that asked, so that the tests see what the program asked of the real
// function on Windows and of its stand-in elsewhere.
class KeepAwake final
{
public:
    KeepAwake() = default;
    ~KeepAwake();

    // Asks for the system to stay awake (ES_CONTINUOUS | ES_SYSTEM_REQUIRED); once only, however
    // often it is called.
    void hold();

    // Clears the request (ES_CONTINUOUS alone) when it is held; the destructor does this too.
    void release();

    bool isHeld() const noexcept    { return held; }

    //==============================================================================
    struct Request
    {
        juce::uint32 flags = 0;             // what was asked
        juce::uint32 previous = 0;          // what Windows answered: the thread's state before
        juce::Thread::ThreadID thread {};   // the thread that asked
    };

    // Every request made in this process since the record was last forgotten, in order.
    static std::vector<Request> getRequests();
    static void forgetRequests();

    // The flags of the two requests, as the record shows them.
    static const juce::uint32 systemRequired;
    static const juce::uint32 cleared;

private:
    static void request (juce::uint32 flags);

    bool held = false;
    juce::Thread::ThreadID holder {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeepAwake)
};
