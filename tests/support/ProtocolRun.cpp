/*
 * Builds a small firmware image in memory and drives the protocol's steps over it, pass by pass,
 * on the caller's thread. During a pass the steps call back into exchange() or
 * writeWithoutReply(), which log the command report; an exchange also asks the reply handler for
 * an answer and puts it in the report buffer the steps hold. Tests set the public fields and hooks
 * first, then call run() or pass() and look at the log, session and state.
 */
#include "tests/support/ProtocolRun.h"
#include "engine/UpdateStateChange.h"

namespace testing_support
{
    Report SoundDevice::answer (const Report& command) const
    {
        Report out {};
        out[0] = command[0];

        switch (command[1])
        {
            case CmdVersion:
                out[1] = ReplyVersion;
                // Most significant byte first: 0x20240315 goes out as 20 24 03 15 in bytes 2 to 5.
                out[2] = (juce::uint8) (stamp >> 24);
                out[3] = (juce::uint8) (stamp >> 16);
                out[4] = (juce::uint8) (stamp >> 8);
                out[5] = (juce::uint8) stamp;
                // Fills bytes 7 to 10; byte 6 keeps the zero it was initialised with.
                std::copy (std::begin (versionBytes), std::end (versionBytes), out.begin() + 7);
                break;

            case CmdBlockStatus:
                out[1] = ReplyBlockDone;
                break;

            default:
                out[1] = ReplyOk;
                break;
        }

        return out;
    }

    //==============================================================================
    namespace
    {
        UpdateProtocol::Limits limitsOf (const ProtocolRun::Shape& shape)
        {
            UpdateProtocol::Limits limits;
            limits.blockLength = shape.blockLength;
            limits.lastSectionTailLength = shape.tailLength;
            return limits;
        }
    }

    ProtocolRun::ProtocolRun()
        : ProtocolRun (Shape())
    {
    }

    // The class declares steps last, so the session, state and report buffers handed to it are
    // already constructed.
    ProtocolRun::ProtocolRun (const Shape& shapeToUse)
        : layout (shapeToUse),
          steps (data, updateState, commandReport, replyReport, *this, limitsOf (shapeToUse))
    {
        static constexpr juce::uint8 targets[] = { 0xF1, 0xF2, 0xF7 };
        juce::int64 offset = 0;

        for (int index = 0; index < firmwareSectionCount; ++index)
        {
            auto& section = data.sections[index];
            section.size = layout.sizes[index];
            // With the default sizes 300, 200 and 130, the offsets are 0, 300 and 500, and the
            // image is 630 bytes long.
            section.fileOffset = offset;
            section.address = offset;
            section.targetId = targets[index];
            section.status = SectionLoaded;
            offset += section.size;
        }

        imageBytes.setSize ((size_t) offset);
        auto random = layout.seed;

        for (size_t i = 0; i < imageBytes.getSize(); ++i)
        {
            // Unsigned arithmetic wraps at 32 bits, so a seed gives the same image on every run;
            // seed 1 makes the first byte 60.
            random = random * 1664525u + 1013904223u;
            static_cast<juce::uint8*> (imageBytes.getData())[i] = (juce::uint8) (random >> 24);
        }

        commands.reserve (512);
        // JUCE copies a block's bytes with memcpy even when there are none, from a null pointer.
        if (imageBytes.getSize() > 0)
            data.checkedImage = imageBytes;

        data.imageStatus = ImageReady;
        data.imageStamp = layout.imageStamp;
        data.imageVersionText = "1.10";

        // Reads device at each call, so changes a test makes after construction still count.
        reply = [this] (const Report& command, Report& out)
        {
            out = device.answer (command);
            return Exchanged::replied;
        };
    }

    ProtocolRun::~ProtocolRun() = default;

    //==============================================================================
    UpdateProtocol::Link::Exchanged ProtocolRun::exchange()
    {
        // A stopped exchange is neither logged nor passed to the handler.
        if (stopRequested)
            return Exchanged::unanswered;

        Report command;
        std::copy (std::begin (commandReport), std::end (commandReport), command.begin());
        commands.push_back (command);

        Report out {};
        const auto result = reply (command, out);

        // Without a reply, the buffer keeps its earlier bytes.
        if (result == Exchanged::replied)
            std::copy (out.begin(), out.end(), replyReport);

        return result;
    }

    bool ProtocolRun::writeWithoutReply()
    {
        // A failed write leaves no entry in the log.
        if (finishWriteFails)
            return false;

        Report command;
        std::copy (std::begin (commandReport), std::end (commandReport), command.begin());
        commands.push_back (command);
        return true;
    }

    bool ProtocolRun::pass()
    {
        ++passes;
        const auto goesOn = steps.performPass();

        // The user's Start, as soon as the screen would offer it, stored as the screen stores it.
        if (updateState.load() == Ready)
            storeUpdateState (updateState, Confirmed);

        if (afterPass != nullptr)
            afterPass (updateState.load());

        return goesOn;
    }

    int ProtocolRun::run (int maxPasses)
    {
        // A stop requested from a hook takes effect before the next pass.
        for (int i = 0; i < maxPasses && ! stopRequested; ++i)
            if (! pass())
                break;

        return updateState.load();
    }
}
