/*
 * Flushing lasts as long as the caller keeps the returned timer: construction starts it,
 * destruction stops it.
 */
#include "WineRepaintDriver.h"
#include "../platform/WinApi.h"

bool isRunningUnderWine()
{
   #if JUCE_WINDOWS
    // Wine's ntdll exports this name and Windows' own does not; finding it is enough, without
    // calling it.
    if (auto ntdll = GetModuleHandleA ("ntdll.dll"))
        return GetProcAddress (ntdll, "wine_get_version") != nullptr;
   #endif
    return false;
}

namespace
{
    class WineRepaintTimer final : public juce::Timer
    {
    public:
        WineRepaintTimer()   { startTimerHz (60); }
        ~WineRepaintTimer() override   { stopTimer(); }

        void timerCallback() override
        {
            // Backwards, so that a window closing during its own repaint makes none be skipped.
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    peer->performAnyPendingRepaintsNow();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepaintTimer)
    };
}

std::unique_ptr<juce::Timer> createWineRepaintDriver()
{
    if (isRunningUnderWine())
        return std::make_unique<WineRepaintTimer>();

    return {};
}
