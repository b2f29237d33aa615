#pragma once

#include "engine/UpdateProtocol.h"

#include <array>
#include <functional>
#include <vector>

namespace testing_support
{
    using Report = std::array<juce::uint8, Protocol::reportSize>;

    //==============================================================================
    // A device in memory that answers every command as a sound device does: status ok, its
    // version, every block accepted and at once written, the update finished at the first poll.
    // It knows nothing of the rules the protocol keeps; the tests judge the commands themselves.
    struct SoundDevice
    {
        juce::uint32 stamp = 0x20240315;
        juce::uint8 versionBytes[4] = { '1', '.', '0', '2' };

        Report answer (const Report& command) const;
    };

    //==============================================================================
    // The worker's steps over a link in memory, with no thread and no wait: the update as the
    // protocol alone makes it. Each written command is kept; `reply` decides each answer (by
    // default the sound device's). Ready is confirmed at once, as a user pressing Start.
    class ProtocolRun final : private UpdateProtocol::Link
    {
    public:
        // Three sections of the given sizes laid one after the other in an image of their total
        // size plus `imageTail` bytes, filled from the seed. Blocks of `blockLength` bytes; the
        // last section is cut to `tailLength` bytes when the device holds the image's stamp.
        struct Shape
        {
            juce::int64 sizes[firmwareSectionCount] { 300, 200, 130 };
            int blockLength = 128;
            juce::int64 tailLength = 70;
            juce::uint32 imageStamp = 0x20251231;
            juce::uint32 seed = 1;
        };

        ProtocolRun();
        explicit ProtocolRun (const Shape& shapeToUse);
        ~ProtocolRun() override;

        // What the device answers to a command: fill `replyOut` and return replied, or return
        // noReply / unanswered. Called with the command as written.
        std::function<Exchanged (const Report& command, Report& replyOut)> reply;

        // Called after every pass with the state it left.
        std::function<void (int state)> afterPass;

        // Runs passes until the update ends or `maxPasses` have run; returns the final state.
        int run (int maxPasses = 100000);

        // One pass; false once the update has ended.
        bool pass();

        //==============================================================================
        UpdateProtocol& protocol() noexcept                     { return steps; }
        UpdateSession& session() noexcept                       { return data; }
        std::atomic<int>& state() noexcept                      { return updateState; }
        const std::vector<Report>& written() const noexcept     { return commands; }
        const juce::uint8* image() const noexcept               { return static_cast<const juce::uint8*> (imageBytes.getData()); }
        const Shape& shape() const noexcept                     { return layout; }

        SoundDevice device;
        bool deviceHeld = true;
        bool stopRequested = false;
        bool finishWriteFails = false;

        // The link's clock, which stands still unless a test moves it.
        juce::uint32 clockMs = 0;

        int passes = 0;

    private:
        Exchanged exchange() override;
        bool writeWithoutReply() override;
        bool isDeviceHeld() override          { return deviceHeld; }
        bool shouldStop() override            { return stopRequested; }
        juce::uint32 millisecondCounter() override  { return clockMs; }

        Shape layout;
        juce::MemoryBlock imageBytes;
        UpdateSession data;
        std::atomic<int> updateState { Idle };
        juce::uint8 commandReport[Protocol::reportSize] = {};
        juce::uint8 replyReport[Protocol::reportSize] = {};
        std::vector<Report> commands;
        UpdateProtocol steps;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProtocolRun)
    };
}
