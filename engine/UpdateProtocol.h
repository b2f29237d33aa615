#pragma once

#include <juce_core/juce_core.h>

#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/FirmwareSection.h"
#include "engine/UpdateState.h"
#include "engine/ProtocolConstants.h"

#include <atomic>

//==============================================================================
// The update's rules as plain code: how a reply is judged, and the worker's steps from the opening
// queries to the Finish command. Nothing here waits, owns a thread or knows the device library:
// every command goes out through a Link that the caller supplies, so the same steps run in the
// program (over the HID connection, with the real waits) and in tests and fuzzers (over a script).

//==============================================================================
// How one reply is judged.
enum class ReplyVerdict
{
    accepted,       // the answer the step waits for: it moves on
    busy,           // a block is still being written: poll again
    blockDone,      // the block is written
    notFinished,    // the whole update is not finished yet: poll again
    rejected,       // the update ends with the judgement's result code
    noReply,        // nothing came within the reply time-out: ReplyTimeout
    unanswered      // nothing was sent, or the wait was given up (told to stop, device removed)
};

struct ReplyJudgement
{
    ReplyVerdict verdict = ReplyVerdict::rejected;
    juce::int32 resultCode = ProtocolError;     // meaningful for rejected and noReply only

    bool operator== (const ReplyJudgement& other) const noexcept
    {
        return verdict == other.verdict && (! ends() || resultCode == other.resultCode);
    }

    // True when the judgement ends the update with a result code.
    bool ends() const noexcept   { return verdict == ReplyVerdict::rejected || verdict == ReplyVerdict::noReply; }
};

// The reply to one command, judged by its code and error number alone (the table in the .cpp file
// is the whole of the rules). Error number 5 is refused whatever the command; anything a command
// does not expect is a protocol error.
ReplyJudgement judgeReply (juce::uint8 commandCode, juce::uint8 replyCode, juce::uint8 errorNumber) noexcept;

// The same for a whole exchange: a reply for another target than the command's answers nothing
// and is a protocol error before its code is looked at.
ReplyJudgement judgeExchange (const juce::uint8* command, const juce::uint8* reply) noexcept;

//==============================================================================
// What one update knows besides its state: the image and its section table, the device's answers
// and the worker's counters. Zero when the program starts; never reset, since a program run
// performs one update at most.
struct UpdateSession
{
    UpdateSession() = default;

    // Set by the image search (message thread) before the worker starts; the worker's afterwards.
    FirmwareSection sections[firmwareSectionCount];
    juce::MemoryBlock checkedImage;     // the image's bytes as they passed the check: the ones sent
    juce::int32 imageStatus = 0;        // ImageReady once the image is checked and the table set
    juce::uint32 imageStamp = 0;
    juce::String imageVersionText;

    // From the version reply.
    juce::uint32 deviceStamp = 0;
    juce::String deviceVersionText;

    // The worker's own.
    juce::int64 totalBytes = 0;         // bytes of the sections to write
    juce::int32 sectionIndex = 0;       // current section; firmwareSectionCount when past the last
    juce::int64 sectionSent = 0;        // bytes of the current section handed to the device
    juce::int32 blockOffset = 0;        // the current block's offset within its section
    juce::int32 blockSum = 0;           // byte sum of the block just sent
    juce::int32 finishPollCount = 0;    // completion polls since the last progress step
    juce::int32 pollInterval = Protocol::fastPollMs;   // ms the worker waits before its next step
    juce::uint32 busySinceMs = 0;       // when the device began the wait being polled (a block, the finish)

    // Written by the worker, read by the screen.
    std::atomic<double> progress { 0.0 };
    std::atomic<int> sectionShown { 0 };
    std::atomic<bool> firstSectionPrepared { false };
    std::atomic<int> updateFinished { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateSession)
};

//==============================================================================
// The worker's steps, one call a pass; the caller waits session.pollInterval between passes.
class UpdateProtocol final
{
public:
    // How a command reaches the device. Each call handles the command buffer as it was built.
    struct Link
    {
        virtual ~Link() = default;

        enum class Exchanged
        {
            replied,    // the reply is in the reply buffer
            noReply,    // written, but nothing came within the reply time-out
            unanswered  // not written (told to stop, device removed), or the wait was given up
        };

        // Writes the command and waits for its reply.
        virtual Exchanged exchange() = 0;

        // Writes the command without awaiting anything; false when it was not written.
        virtual bool writeWithoutReply() = 0;

        // True while a device is connected.
        virtual bool isDeviceHeld() = 0;

        // True once the worker has been told to end.
        virtual bool shouldStop() = 0;

        // A monotonic clock in milliseconds (wrapping), by which the waits on a busy device are
        // bounded.
        virtual juce::uint32 millisecondCounter() = 0;
    };

    // Sizes the steps take as given. The program uses the defaults; a test may shrink them so that
    // a whole update with many blocks takes a few hundred exchanges instead of thousands.
    struct Limits
    {
        int blockLength = Protocol::blockLength;
        juce::int64 lastSectionTailLength = Protocol::preparedRegionLengthTail;
        juce::uint32 blockWriteLimitMs = Protocol::blockWriteLimitMs;
        juce::uint32 finishLimitMs = Protocol::finishLimitMs;
    };

    UpdateProtocol (UpdateSession& sessionToUse, std::atomic<int>& stateToUse,
                    juce::uint8* commandBuffer, const juce::uint8* replyBuffer, Link& linkToUse);

    UpdateProtocol (UpdateSession& sessionToUse, std::atomic<int>& stateToUse,
                    juce::uint8* commandBuffer, const juce::uint8* replyBuffer, Link& linkToUse,
                    Limits limitsToUse);

    // One pass of the worker without its wait: the step the state names, then the end of the
    // update if it has come (Complete: full progress and updateFinished; or a result code).
    // Returns false once the update has ended, or at once when the worker has been told to end.
    // The only way in: the steps below are its parts.
    bool performPass();

private:
    // The one rule for every write of the state: DeviceRemoved stays.
    void setUpdateState (int newState) noexcept;

    void performStep (int state);

    // The steps, one for each state of the transfer (see performStep).
    bool queryStatus();
    bool queryVersion();
    bool sumBytesToWrite();
    void prepareUpdate();
    void beginBlock();
    void sendBlockData();
    void sendBlockChecksum();

    // The block's chunks, 62 bytes each, the last one announced by its length; false when the
    // block was left half-way (no reply, or told to stop). One chunk's exchange is exchangeChunk.
    bool sendChunks (juce::uint8 target, const juce::uint8* block, int length);
    bool exchangeChunk();
    void pollBlockStatus();
    void pollCompletion();
    void finishUpdate();

    void buildCommand (juce::uint8 target, juce::uint8 code) noexcept;

    // Sends the command as built and judges what came back.
    ReplyJudgement exchange();

    // Stores the result code of a judgement that ends the update; a command that was not
    // answered because the worker is ending stores nothing.
    void fail (const ReplyJudgement& judgement) noexcept;

    // True, with ReplyTimeout stored, once the device has been busy for longer than `limitMs`
    // since session.busySinceMs.
    bool busyTooLong (juce::uint32 limitMs);

    UpdateSession& session;
    std::atomic<int>& state;
    juce::uint8* command;
    const juce::uint8* reply;
    Link& link;
    const Limits limits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateProtocol)
};
