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
namespace
{
    // Leave's wait for its answer is cut into slices, so that an end of the program that cannot
    // wait (the component going away) stops it at once.
    constexpr int abandonableSliceMs = 20;
}

// The one place that writes a command and waits for its reply, the worker's and Leave's alike;
// the protocol judges the reply.
UpdateProtocol::Link::Exchanged MainComponent::sendCommand (const juce::Thread& sender, ReplyWait howToWait)
{
    using Exchanged = UpdateProtocol::Link::Exchanged;
    const juce::ScopedLock exchange (exchangeLock);

    if (sender.threadShouldExit() || updateState.load() == DeviceRemoved)
        return Exchanged::unanswered;

    // The worker's wait is one piece, which only a reply or a wake-up ends: told to end, it still
    // awaits the answer to its command in flight, or that answer would pass for the next one's.
    const auto abandonable = howToWait == ReplyWait::abandonable;
    const auto sliceMs = abandonable ? abandonableSliceMs : Protocol::replyTimeoutMs;
    const auto givenUp = [&] { return abandonable && sender.threadShouldExit(); };
    bool woken = false;
    bool answered = false;

    {
        const ReplyWindow window (*this);
        hidCtrl->write (commandReport);

        for (int waited = 0; waited < Protocol::replyTimeoutMs && ! woken && ! givenUp(); waited += sliceMs)
            woken = clock->wait (replyEvent, sliceMs);

        answered = window.replyTaken();
    }

    if (! woken)
        return givenUp() ? Exchanged::unanswered : Exchanged::noReply;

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
            // A reply shorter than a report is zero past its length: the bytes of the reply
            // before would otherwise pass for this one's (a stamp, a version, an error number).
            std::copy (hidCtrl->report, hidCtrl->report + length, replyReport);
            std::fill (replyReport + length, std::end (replyReport), (juce::uint8) 0);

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

    // A pause before the worker is stopped. It runs here, so it holds the message thread, the
    // very thread every reply arrives on: it lets no exchange in flight finish (its reply cannot
    // come in; endWorker below wakes its wait). What it does give is a worker between two
    // exchanges, in its 1 ms or 100 ms pass wait, the time to meet DeviceRemoved at its next pass
    // by itself and end as after any result code. It changes no outcome, since sendCommand writes
    // nothing once the state is DeviceRemoved and endWorker ends the worker either way; it costs
    // the screen and the device events up to 100 ms. Nothing sets the event: the pause is a plain
    // wait, on the program's clock.
    LocalEvent grace;
    clock->wait (grace, Protocol::removalGraceMs);
    endWorker();

    const juce::ScopedLock refresh (refreshLock);
    triggerAsyncUpdate();
}

void MainComponent::deviceArrived()
{
    // The device link takes up a device plugged in later by itself; an OK press finds it.
}
