#include "../screen/MainComponent.h"
#include "CommandReport.h"
#include "FirmwareImage.h"
#include "UpdateWorker.h"

using namespace UpdateWorker;

//==============================================================================
void MainComponent::run()
{
    pollInterval = fastPollMs;

    do
    {
        {
            const juce::ScopedLock refresh (refreshLock);
            triggerAsyncUpdate();
        }

        workerWake.wait (pollInterval);
        sectionShown = sectionIndex;

        {
            // A step builds its commands, exchanges them and judges the replies as one: the Close
            // button's Leave command (in Confirmed) waits for the step to end.
            const juce::ScopedLock exchange (exchangeLock);
            performWorkerStep (updateState.load());
        }

        const auto state = updateState.load();

        if (state == Complete)
        {
            // The Finish command has gone out already: Complete is stored only once it has.
            progress = 1.0;

            {
                const juce::ScopedLock refresh (refreshLock);
                triggerAsyncUpdate();
            }

            updateFinished = 1;
            signalThreadShouldExit();
        }
        else if (isResultCode (state))
        {
            const juce::ScopedLock refresh (refreshLock);
            triggerAsyncUpdate();
            signalThreadShouldExit();
        }
    }
    while (! threadShouldExit());
}

void MainComponent::performWorkerStep (int state)
{
    switch (state)
    {
        case Idle:
            if (queryStatus() && sumBytesToWrite())
                setUpdateState (Ready);
            break;

        case Ready:          break;   // waiting for the user's Start
        case Confirmed:      prepareUpdate(); break;
        case BlockBegin:     beginBlock(); break;
        case BlockData:      sendBlockData(); break;
        case BlockChecksum:  sendBlockChecksum(); break;
        case BlockWait:      pollBlockStatus(); break;
        case FinishWait:     pollCompletion(); break;

        default:
            // A result code stored between passes (or before the start) ends the worker; the
            // removal's own code stays.
            setUpdateState (ProtocolError);
            break;
    }
}

bool MainComponent::sumBytesToWrite()
{
    for (auto& section : sections)
        if (section.status == SectionToWrite)
            totalBytes += section.size;

    if (totalBytes > 0)
        return true;

    setUpdateState (ProtocolError);
    return false;
}

//==============================================================================
void MainComponent::prepareUpdate()
{
    sectionIndex = 0;

    while (sectionIndex < firmwareSectionCount && sections[sectionIndex].status != SectionToWrite)
        ++sectionIndex;

    if (sectionIndex >= firmwareSectionCount)
    {
        setUpdateState (ProtocolError);
        return;
    }

    // The region named is that of the last section as it will be written: whole when the first
    // section goes too, only its tail when the device already holds the first section.
    auto length = preparedRegionLengthTail;

    if (sectionIndex == 0)
    {
        length = preparedRegionLengthFull;
        firstSectionPrepared = true;
    }

    buildCommand (sections[sectionIndex].targetId, CmdPrepare);
    setCommandParameters (commandReport, preparedRegionAddress, length);

    if (! sendCommand())
        setUpdateState (ReplyTimeout);
    else if (replyReport[1] == ReplyOk)
        setUpdateState (BlockBegin);
    else
        setUpdateState (ProtocolError);
}

void MainComponent::beginBlock()
{
    if (sectionIndex <= 2 && sections[sectionIndex].status == SectionToWrite)
    {
        const auto& section = sections[sectionIndex];
        const auto remaining = section.size - sectionSent;
        const auto length = remaining >= blockLength ? (juce::int64) blockLength : remaining;
        const auto address = section.address + sectionSent;

        buildCommand (section.targetId, CmdBeginBlock);
        setCommandParameters (commandReport, (juce::uint32) address, (juce::uint32) length);

        if (! sendCommand())
            setUpdateState (ReplyTimeout);
        else if (replyReport[1] == ReplyOk)
            setUpdateState (BlockData);
        else
            setUpdateState (ProtocolError);
    }
    else if (sectionIndex < 3)
    {
        ++sectionIndex;
        sectionShown = sectionIndex;
    }
    else
    {
        setUpdateState (FinishWait);
    }
}

void MainComponent::sendBlockData()
{
    const auto& section = sections[sectionIndex];
    const auto n = (int) juce::jmin (section.size - sectionSent, (juce::int64) blockLength);
    const auto imageOffset = section.fileOffset + blockOffset;

    // The bytes sent are the ones that were checked. A file that no longer holds them (cut,
    // replaced, removed, unreadable) was not what the user confirmed: the update ends here rather
    // than carry on with an image nobody has on disk any more.
    if (! imageFileStillHolds (section.file, checkedImage, imageOffset, n))
    {
        setUpdateState (ImageOpenFailed);
        return;
    }

    const auto* buffer = static_cast<const juce::uint8*> (checkedImage.getData()) + imageOffset;
    const auto base = progress.load();

    // One chunk's exchange; false when the block must be left at once (no reply, or told to stop).
    // A rejected chunk ends the update, but the block is still sent to its end.
    const auto exchangeChunk = [this]
    {
        if (! sendCommand())
        {
            setUpdateState (ReplyTimeout);
            return false;
        }

        if (threadShouldExit())
            return false;

        if (replyReport[1] != ReplyOk)
            setUpdateState (ProtocolError);

        return true;
    };

    for (int offset = 0; offset < n; offset += chunkDataSize)
    {
        progress = juce::jmin (base + (double) offset / (double) totalBytes, dataProgressCap);

        buildCommand (section.targetId, CmdData);
        const auto length = n - offset;

        if (length > chunkDataSize)
        {
            setChunkData (commandReport, buffer + offset, chunkDataSize);
            sectionSent += chunkDataSize;
        }
        else
        {
            // The last chunk of a block is always announced by its length, even a full one.
            buildCommand (section.targetId, CmdLastLength);
            setLastChunkLength (commandReport, length);
            sectionSent += length;

            if (! exchangeChunk())
                break;

            buildCommand (section.targetId, CmdData);
            setChunkData (commandReport, buffer + offset, length);
        }

        if (! exchangeChunk())
            break;
    }

    if (updateState.load() == BlockData)
    {
        blockSum = (int) byteSum (buffer, (size_t) n);
        setUpdateState (BlockChecksum);
    }
}

void MainComponent::sendBlockChecksum()
{
    const auto& section = sections[sectionIndex];
    buildCommand (section.targetId, CmdChecksum);
    setCommandParameter (commandReport, (juce::uint32) blockSum);

    if (! sendCommand())
    {
        setUpdateState (ReplyTimeout);
    }
    else if (replyReport[1] == ReplyOk)
    {
        pollInterval = blockPollMs;
        setUpdateState (BlockWait);
    }
    else if (replyReport[1] == ReplyError && replyReport[2] == 2)
    {
        setUpdateState (DeviceError2);
    }
    else
    {
        setUpdateState (ProtocolError);
    }
}

void MainComponent::pollBlockStatus()
{
    const auto& section = sections[sectionIndex];
    buildCommand (section.targetId, CmdBlockStatus);

    if (! sendCommand())
    {
        setUpdateState (ReplyTimeout);
        return;
    }

    switch (replyReport[1])
    {
        case ReplyBusy1:
        case ReplyBusy2:
            break;

        case ReplyError:
            if (replyReport[2] == 3)       setUpdateState (DeviceError3);
            else if (replyReport[2] == 4)  setUpdateState (DeviceError4);
            else                           setUpdateState (ProtocolError);
            break;

        case ReplyBlockDone:
        {
            pollInterval = fastPollMs;
            const auto next = (juce::int64) blockOffset + blockLength;

            if (next < section.size)
            {
                blockOffset = (int) next;
            }
            else
            {
                ++sectionIndex;
                sectionShown = sectionIndex;
                blockOffset = 0;
                sectionSent = 0;
            }

            setUpdateState (BlockBegin);
            break;
        }

        default:
            setUpdateState (ProtocolError);
            break;
    }
}

void MainComponent::pollCompletion()
{
    buildCommand (sections[2].targetId, CmdCompletion);

    if (! sendCommand())
    {
        setUpdateState (ReplyTimeout);
        return;
    }

    if (replyReport[1] == ReplyOk)
    {
        finishUpdate();
        return;
    }

    // Not finished yet: creep towards the cap so the bar shows the device is still working.
    const auto current = progress.load();

    if (current >= finishProgressCap)
    {
        progress = finishProgressCap;
    }
    else if (finishPollCount > finishPollsPerStep)
    {
        progress = current + finishProgressStep;
        finishPollCount = 0;
    }
    else
    {
        ++finishPollCount;
    }
}

void MainComponent::finishUpdate()
{
    // Written without an exchange: the device does not answer it. Until it has been written the
    // device is not finished, so the state stays FinishWait and nothing says complete. A write
    // that fails is no missing reply (none was awaited): with the device gone it is the removal,
    // otherwise the conversation with the device broke down, which is the protocol error.
    buildCommand (TargetDevice, CmdFinish);

    if (hidCtrl->write (commandReport))
        setUpdateState (Complete);
    else
        setUpdateState (hidCtrl->connected.load() == 0 ? DeviceRemoved : ProtocolError);
}
