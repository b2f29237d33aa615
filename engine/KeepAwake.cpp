#include "engine/KeepAwake.h"

// Last: on Windows this is <windows.h>, whose macros must not reach the headers above.
#include "platform/WinApi.h"

namespace
{
    struct RequestRecord
    {
        juce::CriticalSection lock;
        std::vector<KeepAwake::Request> requests;
    };

    RequestRecord& getRecord()
    {
        static RequestRecord record;
        return record;
    }
}

const juce::uint32 KeepAwake::systemRequired = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
const juce::uint32 KeepAwake::cleared = ES_CONTINUOUS;

KeepAwake::~KeepAwake()
{
    release();
}

void KeepAwake::hold()
{
    if (held)
        return;

    request (systemRequired);
    held = true;
    holder = juce::Thread::getCurrentThreadId();
}

void KeepAwake::release()
{
    if (! held)
        return;

    // On another thread this would clear that thread's state and leave the request standing.
    jassert (juce::Thread::getCurrentThreadId() == holder);

    request (cleared);
    held = false;
}

void KeepAwake::request (juce::uint32 flags)
{
    Request made;
    made.flags = flags;
    made.previous = (juce::uint32) SetThreadExecutionState ((EXECUTION_STATE) flags);
    made.thread = juce::Thread::getCurrentThreadId();

    auto& record = getRecord();
    const juce::ScopedLock guard (record.lock);
    record.requests.push_back (made);
}

std::vector<KeepAwake::Request> KeepAwake::getRequests()
{
    auto& record = getRecord();
    const juce::ScopedLock guard (record.lock);
    return record.requests;
}

void KeepAwake::forgetRequests()
{
    auto& record = getRecord();
    const juce::ScopedLock guard (record.lock);
    record.requests.clear();
}
