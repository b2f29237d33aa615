#include "screen/MainComponent.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/ProtocolConstants.h"

//==============================================================================
void MainComponent::run()
{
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
