#include "engine/UpdateProtocol.h"
#include "engine/UpdateStateChange.h"

using namespace Protocol;

//==============================================================================
namespace
{
    constexpr int anyCommand = -1;
    constexpr int anyCode = -1;
    constexpr int anyError = -1;

    struct ReplyRule
    {
        int commandCode;
        int replyCode;
        int errorNumber;
        ReplyVerdict verdict;
        juce::int32 resultCode;
    };

    // The first row that matches decides; a reply no row names is a protocol error.
    constexpr ReplyRule replyRules[] =
    {
        // Error number 5 is refused by the exchange itself, whatever the command.
        { anyCommand,      ReplyError,     5,        ReplyVerdict::rejected,    ProtocolError },

        { CmdStatus,       ReplyOk,        anyError, ReplyVerdict::accepted,    0 },
        { CmdStatus,       ReplyError,     1,        ReplyVerdict::rejected,    DeviceError1 },
        { CmdStatus,       ReplyError,     2,        ReplyVerdict::rejected,    DeviceError2 },
        { CmdStatus,       ReplyError,     3,        ReplyVerdict::rejected,    DeviceError3 },
        { CmdStatus,       ReplyError,     4,        ReplyVerdict::rejected,    DeviceError4 },

        { CmdVersion,      ReplyVersion,   anyError, ReplyVerdict::accepted,    0 },
        { CmdPrepare,      ReplyOk,        anyError, ReplyVerdict::accepted,    0 },
        { CmdBeginBlock,   ReplyOk,        anyError, ReplyVerdict::accepted,    0 },
        { CmdData,         ReplyOk,        anyError, ReplyVerdict::accepted,    0 },
        { CmdLastLength,   ReplyOk,        anyError, ReplyVerdict::accepted,    0 },

        { CmdChecksum,     ReplyOk,        anyError, ReplyVerdict::accepted,    0 },
        { CmdChecksum,     ReplyError,     2,        ReplyVerdict::rejected,    DeviceError2 },

        { CmdBlockStatus,  ReplyBusy1,     anyError, ReplyVerdict::busy,        0 },
        { CmdBlockStatus,  ReplyBusy2,     anyError, ReplyVerdict::busy,        0 },
        { CmdBlockStatus,  ReplyBlockDone, anyError, ReplyVerdict::blockDone,   0 },
        { CmdBlockStatus,  ReplyError,     3,        ReplyVerdict::rejected,    DeviceError3 },
        { CmdBlockStatus,  ReplyError,     4,        ReplyVerdict::rejected,    DeviceError4 },

        // Anything but "finished" means the device is still at work, an error number included.
        { CmdCompletion,   ReplyOk,        anyError, ReplyVerdict::accepted,    0 },
        { CmdCompletion,   anyCode,        anyError, ReplyVerdict::notFinished, 0 },
    };

    constexpr bool matches (int pattern, juce::uint8 value) noexcept
    {
        return pattern < 0 || pattern == (int) value;
    }
}

ReplyJudgement judgeReply (juce::uint8 commandCode, juce::uint8 replyCode, juce::uint8 errorNumber) noexcept
{
    for (const auto& rule : replyRules)
    {
        // The error number counts only in an error reply; elsewhere byte 2 holds other things.
        const auto errorMatches = rule.errorNumber == anyError
                               || (replyCode == ReplyError && matches (rule.errorNumber, errorNumber));

        if (matches (rule.commandCode, commandCode) && matches (rule.replyCode, replyCode) && errorMatches)
            return { rule.verdict, rule.resultCode };
    }

    return { ReplyVerdict::rejected, ProtocolError };
}

ReplyJudgement judgeExchange (const juce::uint8* command, const juce::uint8* reply) noexcept
{
    if (reportTarget (reply) != reportTarget (command))
        return { ReplyVerdict::rejected, ProtocolError };

    return judgeReply (reportCode (command), reportCode (reply), replyErrorNumber (reply));
}

//==============================================================================
UpdateProtocol::UpdateProtocol (UpdateSession& sessionToUse, std::atomic<int>& stateToUse,
                                juce::uint8* commandBuffer, const juce::uint8* replyBuffer, Link& linkToUse)
    : UpdateProtocol (sessionToUse, stateToUse, commandBuffer, replyBuffer, linkToUse, Limits())
{
}

UpdateProtocol::UpdateProtocol (UpdateSession& sessionToUse, std::atomic<int>& stateToUse,
                                juce::uint8* commandBuffer, const juce::uint8* replyBuffer, Link& linkToUse,
                                Limits limitsToUse)
    : session (sessionToUse), state (stateToUse), command (commandBuffer), reply (replyBuffer),
      link (linkToUse), limits (limitsToUse)
{
}

void UpdateProtocol::setUpdateState (int newState) noexcept
{
    storeUpdateState (state, newState);
}

void UpdateProtocol::buildCommand (juce::uint8 target, juce::uint8 code) noexcept
{
    beginCommand (command, target, code);
}

ReplyJudgement UpdateProtocol::exchange()
{
    // Once the device has been removed nothing more goes out, whatever the step was doing.
    if (state.load() == DeviceRemoved)
        return { ReplyVerdict::unanswered, 0 };

    switch (link.exchange())
    {
        case Link::Exchanged::noReply:     return { ReplyVerdict::noReply, ReplyTimeout };
        case Link::Exchanged::unanswered:  return { ReplyVerdict::unanswered, 0 };
        case Link::Exchanged::replied:     break;
    }

    return judgeExchange (command, reply);
}

bool UpdateProtocol::busyTooLong (juce::uint32 limitMs)
{
    // Unsigned difference: right across the counter's wrap.
    if (link.millisecondCounter() - session.busySinceMs <= limitMs)
        return false;

    setUpdateState (ReplyTimeout);
    return true;
}

void UpdateProtocol::fail (const ReplyJudgement& judgement) noexcept
{
    if (judgement.ends())
        setUpdateState (judgement.resultCode);
    else if (judgement.verdict != ReplyVerdict::unanswered)
        setUpdateState (ProtocolError);     // a verdict the step has no use for
}

//==============================================================================
bool UpdateProtocol::performPass()
{
    // A worker told to end takes no further step, not even one that would only judge.
    if (link.shouldStop())
        return false;

    session.sectionShown = session.sectionIndex;
    performStep (state.load());

    const auto now = state.load();

    if (now == Complete)
    {
        // The Finish command has gone out already: Complete is stored only once it has.
        session.progress = 1.0;
        session.updateFinished = 1;
        return false;
    }

    return ! isResultCode (now);
}

void UpdateProtocol::performStep (int current)
{
    switch (current)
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

//==============================================================================
bool UpdateProtocol::queryStatus()
{
    buildCommand (TargetDevice, CmdStatus);
    const auto judgement = exchange();

    if (judgement.verdict != ReplyVerdict::accepted)
    {
        fail (judgement);
        return false;
    }

    return session.imageStatus == ImageReady ? queryVersion() : true;
}

bool UpdateProtocol::queryVersion()
{
    buildCommand (TargetDevice, CmdVersion);
    const auto judgement = exchange();

    if (judgement.verdict != ReplyVerdict::accepted)
    {
        fail (judgement);
        return false;
    }

    session.deviceStamp = replyStamp (reply);

    if (! isDateStamp (session.deviceStamp))
    {
        setUpdateState (DeviceStampInvalid);
        return false;
    }

    auto& sections = session.sections;

    if (session.deviceStamp == session.imageStamp)
    {
        // The device holds this image's first section already; only the tail of the last one
        // needs writing again.
        sections[0].status = SectionUpToDate;
        sections[2].size = limits.lastSectionTailLength;
    }
    else
    {
        sections[0].status = SectionToWrite;
    }

    session.deviceVersionText = replyVersionText (reply);

    if (! isVersionText (session.deviceVersionText))
    {
        setUpdateState (DeviceStampInvalid);
        return false;
    }

    sections[1].status = SectionToWrite;
    sections[2].status = SectionToWrite;
    return true;
}

bool UpdateProtocol::sumBytesToWrite()
{
    for (auto& section : session.sections)
        if (section.status == SectionToWrite)
            session.totalBytes += section.size;

    if (session.totalBytes > 0)
        return true;

    setUpdateState (ProtocolError);
    return false;
}

//==============================================================================
void UpdateProtocol::prepareUpdate()
{
    auto& index = session.sectionIndex;
    index = 0;

    while (index < firmwareSectionCount && session.sections[index].status != SectionToWrite)
        ++index;

    if (index >= firmwareSectionCount)
    {
        setUpdateState (ProtocolError);
        return;
    }

    // The region named is that of the last section as it will be written: whole when the first
    // section goes too, only its tail when the device already holds the first section.
    auto length = preparedRegionLengthTail;

    if (index == 0)
    {
        length = preparedRegionLengthFull;
        session.firstSectionPrepared = true;
    }

    buildCommand (session.sections[index].targetId, CmdPrepare);
    setCommandParameters (command, preparedRegionAddress, length);

    const auto judgement = exchange();

    if (judgement.verdict == ReplyVerdict::accepted)
        setUpdateState (BlockBegin);
    else
        fail (judgement);
}

void UpdateProtocol::beginBlock()
{
    auto& index = session.sectionIndex;

    if (index < firmwareSectionCount && session.sections[index].status == SectionToWrite)
    {
        const auto& section = session.sections[index];
        const auto remaining = section.size - session.sectionSent;
        const auto length = juce::jmin (remaining, (juce::int64) limits.blockLength);
        const auto address = section.address + session.sectionSent;

        buildCommand (section.targetId, CmdBeginBlock);
        setCommandParameters (command, (juce::uint32) address, (juce::uint32) length);

        const auto judgement = exchange();

        if (judgement.verdict == ReplyVerdict::accepted)
            setUpdateState (BlockData);
        else
            fail (judgement);
    }
    else if (index < firmwareSectionCount)
    {
        ++index;
        session.sectionShown = index;
    }
    else
    {
        // The device works on the finish from here; its clock starts now.
        session.busySinceMs = link.millisecondCounter();
        setUpdateState (FinishWait);
    }
}

bool UpdateProtocol::exchangeChunk()
{
    // A rejected chunk ends the update, but the block is still sent to its end; no reply, or a
    // worker told to stop, leaves it at once.
    const auto judgement = exchange();

    if (judgement.verdict == ReplyVerdict::noReply || judgement.verdict == ReplyVerdict::unanswered)
    {
        fail (judgement);
        return false;
    }

    if (link.shouldStop())
        return false;

    if (judgement.verdict != ReplyVerdict::accepted)
        fail (judgement);

    return true;
}

bool UpdateProtocol::sendChunks (juce::uint8 target, const juce::uint8* block, int length)
{
    const auto base = session.progress.load();

    for (int offset = 0; offset < length; offset += chunkDataSize)
    {
        session.progress = juce::jmin (base + (double) offset / (double) session.totalBytes, dataProgressCap);
        const auto left = length - offset;

        if (left > chunkDataSize)
        {
            buildCommand (target, CmdData);
            setChunkData (command, block + offset, chunkDataSize);
            session.sectionSent += chunkDataSize;
        }
        else
        {
            // The last chunk of a block is always announced by its length, even a full one.
            buildCommand (target, CmdLastLength);
            setLastChunkLength (command, left);
            session.sectionSent += left;

            if (! exchangeChunk())
                return false;

            buildCommand (target, CmdData);
            setChunkData (command, block + offset, left);
        }

        if (! exchangeChunk())
            return false;
    }

    return true;
}

void UpdateProtocol::sendBlockData()
{
    const auto& section = session.sections[session.sectionIndex];
    const auto n = (int) juce::jmin (section.size - session.sectionSent, (juce::int64) limits.blockLength);
    const auto imageOffset = section.fileOffset + session.blockOffset;

    // The bytes sent are the ones that were checked, held since the check: what became of the
    // file since then does not matter.
    if (imageOffset < 0 || imageOffset + n > (juce::int64) session.checkedImage.getSize())
    {
        setUpdateState (ImageOpenFailed);
        return;
    }

    const auto* buffer = static_cast<const juce::uint8*> (session.checkedImage.getData()) + imageOffset;
    const auto wholeBlockSent = sendChunks (section.targetId, buffer, n);

    // A block left half-way (told to stop) has no checksum to send: the state stays where it was.
    if (wholeBlockSent && state.load() == BlockData)
    {
        session.blockSum = (juce::int32) byteSum (buffer, (size_t) n);
        setUpdateState (BlockChecksum);
    }
}

void UpdateProtocol::sendBlockChecksum()
{
    const auto& section = session.sections[session.sectionIndex];
    buildCommand (section.targetId, CmdChecksum);
    setCommandParameter (command, (juce::uint32) session.blockSum);

    const auto judgement = exchange();

    if (judgement.verdict == ReplyVerdict::accepted)
    {
        session.pollInterval = blockPollMs;
        session.busySinceMs = link.millisecondCounter();
        setUpdateState (BlockWait);
    }
    else
    {
        fail (judgement);
    }
}

void UpdateProtocol::pollBlockStatus()
{
    const auto& section = session.sections[session.sectionIndex];
    buildCommand (section.targetId, CmdBlockStatus);

    const auto judgement = exchange();

    if (judgement.verdict == ReplyVerdict::busy)
    {
        busyTooLong (limits.blockWriteLimitMs);
        return;     // the next pass polls again
    }

    if (judgement.verdict != ReplyVerdict::blockDone)
    {
        fail (judgement);
        return;
    }

    session.pollInterval = fastPollMs;
    const auto next = (juce::int64) session.blockOffset + limits.blockLength;

    if (next < section.size)
    {
        session.blockOffset = (juce::int32) next;
    }
    else
    {
        ++session.sectionIndex;
        session.sectionShown = session.sectionIndex;
        session.blockOffset = 0;
        session.sectionSent = 0;
    }

    setUpdateState (BlockBegin);
}

void UpdateProtocol::pollCompletion()
{
    buildCommand (session.sections[2].targetId, CmdCompletion);

    const auto judgement = exchange();

    if (judgement.verdict == ReplyVerdict::accepted)
    {
        finishUpdate();
        return;
    }

    if (judgement.verdict != ReplyVerdict::notFinished)
    {
        fail (judgement);
        return;
    }

    if (busyTooLong (limits.finishLimitMs))
        return;

    // Not finished yet: creep towards the cap so the bar shows the device is still working.
    const auto current = session.progress.load();

    if (current >= finishProgressCap)
    {
        session.progress = finishProgressCap;
    }
    else if (session.finishPollCount > finishPollsPerStep)
    {
        // Never past the cap: the next poll would pull the bar back to it.
        session.progress = juce::jmin (current + finishProgressStep, finishProgressCap);
        session.finishPollCount = 0;
    }
    else
    {
        ++session.finishPollCount;
    }
}

void UpdateProtocol::finishUpdate()
{
    // Written without an exchange: the device does not answer it. Until it has been written the
    // device is not finished, so the state stays FinishWait and nothing says complete. A write
    // that fails is no missing reply (none was awaited): with the device gone it is the removal,
    // otherwise the conversation with the device broke down, which is the protocol error.
    buildCommand (TargetDevice, CmdFinish);

    // A device removed meanwhile gets nothing more, as in every exchange.
    if (state.load() == DeviceRemoved)
        return;

    if (link.writeWithoutReply())
        setUpdateState (Complete);
    else
        setUpdateState (link.isDeviceHeld() ? ProtocolError : DeviceRemoved);
}
