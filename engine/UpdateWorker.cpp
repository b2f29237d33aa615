#include "screen/MainComponent.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/KeepAwake.h"
#include "engine/ProtocolConstants.h"

//==============================================================================
void MainComponent::run()
{
    // Held from the pass that sends Prepare until this function returns. Every end of an update
    // ends the worker: Complete and each failure by itself, a removal or a quit (handled on the
    // message thread) by telling it to end and waiting for it. Windows keeps the request per
    // thread, so it is made and cleared here, on the worker: cleared on the message thread, it
    // would stand until the worker's thread ended.
    KeepAwake keepAwake;
    session.pollInterval = Protocol::fastPollMs;

    do
    {
        {
            const juce::ScopedLock refresh (refreshLock);
            triggerAsyncUpdate();
        }

        clock->wait (workerWake, session.pollInterval);

        bool goesOn = true;

        {
            // A step builds its commands, exchanges them and judges the replies as one: the Close
            // button's Leave command (in Confirmed) waits for the step to end.
            const juce::ScopedLock exchange (exchangeLock);

            if (updateState.load() == Confirmed && ! threadShouldExit())
                keepAwake.hold();

            goesOn = protocol.performPass();
        }

        if (! goesOn)
        {
            const juce::ScopedLock refresh (refreshLock);
            triggerAsyncUpdate();
            signalThreadShouldExit();
        }
    }
    while (! threadShouldExit());
}

//==============================================================================
UpdateProtocol::Link::Exchanged MainComponent::WorkerLink::exchange()
{
    return owner.sendCommand (owner, ReplyWait::whole);
}

bool MainComponent::WorkerLink::writeWithoutReply()
{
    return owner.hidCtrl->write (owner.commandReport);
}

bool MainComponent::WorkerLink::isDeviceHeld()
{
    return owner.hidCtrl->connected.load() != 0;
}

bool MainComponent::WorkerLink::shouldStop()
{
    return owner.threadShouldExit();
}

juce::uint32 MainComponent::WorkerLink::millisecondCounter()
{
    return owner.clock->millisecondCounter();
}
