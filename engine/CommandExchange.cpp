#include "../screen/MainComponent.h"
#include "CommandReport.h"
#include "FirmwareImage.h"
#include "UpdateWorker.h"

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

//==============================================================================
// The one place that writes a command and waits for its reply.
bool MainComponent::sendCommand()
{
    const juce::ScopedLock exchange (exchangeLock);

    if (threadShouldExit() || updateState.load() == DeviceRemoved)
        return true;

    bool answered = false;

    {
        const ReplyWindow window (*this);
        hidCtrl->write (commandReport);
        answered = replyEvent.wait (UpdateWorker::replyTimeoutMs);
    }

    if (! answered)
        return false;

    replyEvent.reset();

    if (replyReport[0] != commandReport[0])
    {
        // A reply for another target is not an answer to this command: no step may act on it, so
        // its code is cleared and the update ends with the protocol error, whatever the caller's
        // step would have made of the code.
        setUpdateState (ProtocolError);
        std::fill (std::begin (replyReport), std::end (replyReport), (juce::uint8) 0);
    }
    else if (replyReport[1] == ReplyError && replyReport[2] == 5)
    {
        setUpdateState (ProtocolError);
    }

    return true;
}

//==============================================================================
bool MainComponent::queryStatus()
{
    buildCommand (TargetDevice, CmdStatus);

    if (! sendCommand())
    {
        setUpdateState (ReplyTimeout);
        return false;
    }

    switch (replyReport[1])
    {
        case ReplyOk:
            return imageStatus == ImageReady ? queryVersion() : true;

        case ReplyError:
            switch (replyReport[2])
            {
                case 1:  setUpdateState (DeviceError1); break;
                case 2:  setUpdateState (DeviceError2); break;
                case 3:  setUpdateState (DeviceError3); break;
                case 4:  setUpdateState (DeviceError4); break;
                default: setUpdateState (ProtocolError); break;
            }
            return false;

        default:
            setUpdateState (ProtocolError);
            return false;
    }
}

bool MainComponent::queryVersion()
{
    buildCommand (TargetDevice, CmdVersion);

    if (! sendCommand())
    {
        setUpdateState (ReplyTimeout);
        return false;
    }

    if (replyReport[1] != ReplyVersion)
    {
        setUpdateState (ProtocolError);
        return false;
    }

    deviceStamp = replyStamp (replyReport);

    if (! isDateStamp (deviceStamp))
    {
        setUpdateState (DeviceStampInvalid);
        return false;
    }

    if (deviceStamp == imageStamp)
    {
        // The device holds this image's first section already; only the tail of the last one
        // needs writing again.
        sections[0].status = SectionUpToDate;
        sections[2].size = UpdateWorker::preparedRegionLengthTail;
    }
    else
    {
        sections[0].status = SectionToWrite;
    }

    // A device that has never been given a version reports none: show it as 0.00.
    if (replyReport[7] == 0xFF && replyReport[8] == 0xFF && replyReport[9] == 0xFF && replyReport[10] == 0xFF)
    {
        replyReport[7] = '0';
        replyReport[8] = '.';
        replyReport[9] = '0';
        replyReport[10] = '0';
    }

    deviceVersionText = replyVersionText (replyReport);

    if (! isVersionText (deviceVersionText))
    {
        setUpdateState (DeviceStampInvalid);
        return false;
    }

    sections[1].status = SectionToWrite;
    sections[2].status = SectionToWrite;
    return true;
}

//==============================================================================
void MainComponent::inputReportReceived()
{
    const auto length = juce::jmin (hidCtrl->reportLength, 64);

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

    wait (UpdateWorker::removalGraceMs);
    endWorker();

    const juce::ScopedLock refresh (refreshLock);
    triggerAsyncUpdate();
}

void MainComponent::deviceArrived()
{
    // The device link takes up a device plugged in later by itself; an OK press finds it.
}
