#include "screen/MainComponent.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/ProtocolConstants.h"

void MainComponent::buildCommand (juce::uint8 target, juce::uint8 code)
{
    beginCommand (commandReport, target, code);
}

//==============================================================================
MainComponent::ReplyWindow::ReplyWindow (MainComponent& ownerToUse)
    : owner (ownerToUse)
{
    const juce::ScopedLock reply (owner.replyLock);
    owner.awaitingReply = true;
}

MainComponent::ReplyWindow::~ReplyWindow()
{
    const juce::ScopedLock reply (owner.replyLock);
    owner.awaitingReply = false;
}

bool MainComponent::ReplyWindow::replyTaken() const
{
    const juce::ScopedLock reply (owner.replyLock);
    return ! owner.awaitingReply;
}

//==============================================================================
// The one place that writes a command and waits for its reply; the protocol judges the reply.
UpdateProtocol::Link::Exchanged MainComponent::sendCommand()
{
    using Exchanged = UpdateProtocol::Link::Exchanged;
    const juce::ScopedLock exchange (exchangeLock);

    if (threadShouldExit() || updateState.load() == DeviceRemoved)
        return Exchanged::unanswered;

    bool woken = false;
    bool answered = false;

    {
        const ReplyWindow window (*this);
        hidCtrl->write (commandReport);
        woken = replyEvent.wait (Protocol::replyTimeoutMs);
        answered = window.replyTaken();
    }

    if (! woken)
        return Exchanged::noReply;

    replyEvent.reset();

    // Woken without a reply: the worker is being stopped or the device has gone. What is in the
    // reply buffer answers nothing, so no step may act on it.
    return answered ? Exchanged::replied : Exchanged::unanswered;
}

//==============================================================================
void MainComponent::inputReportReceived()
{
    const auto length = juce::jmin (hidCtrl->reportLength, Protocol::reportSize);

    if (length <= 0)
        return;

    {
        // Only an exchange that waits takes a reply, the worker's or the Leave command's alike, and
        // only the first: the waiting thread reads replyReport as soon as it is woken, so a report
        // nobody asked for must never be copied over it.
        const juce::ScopedLock reply (replyLock);

        if (awaitingReply)
        {
            awaitingReply = false;
            std::copy (hidCtrl->report, hidCtrl->report + length, replyReport);

            // A device that repeats an answer has the copy ready behind it. Until the event below
            // is set, the next command cannot have been written, so whatever the library already
            // holds answers nothing. Read after the next write, the copy would pass for the next
            // command's answer.
            strayReports += hidCtrl->dropWaitingInput();

            // Still under the lock: once the waiting thread has closed its window, no signal of
            // this reply can reach the next wait (the Leave command resets the event first).
            replyEvent.set();
        }
        else
        {
            ++strayReports;
        }
    }

    std::fill (std::begin (hidCtrl->report), std::end (hidCtrl->report), (unsigned char) 0);
}

void MainComponent::deviceRemoved()
{
    if (! isUpdateUnderWay (updateState.load()))
        return;

    updateState = DeviceRemoved;

    wait (Protocol::removalGraceMs);
    endWorker();

    const juce::ScopedLock refresh (refreshLock);
    triggerAsyncUpdate();
}

void MainComponent::deviceArrived()
{
    // The device link takes up a device plugged in later by itself; an OK press finds it.
}
