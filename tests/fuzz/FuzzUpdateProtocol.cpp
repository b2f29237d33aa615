// libFuzzer target: the update's rules alone, every exchange answered from the input. No window,
// no thread, no wait: a whole update of a small image takes a few dozen exchanges, so the fuzzer
// runs hundreds of thousands of them a minute.
//
// Input: four bytes of shape, then one or more bytes per exchange.
//   byte 0..2   sizes of the three sections, 0 to 255 bytes each
//   byte 3      bits 0-6: block length 62 + the value; bit 7: the device holds the image's
//               stamp (the first section is up to date, the last one cut to its tail)
// Then for every exchange, while bytes are left (afterwards the device answers soundly):
//   a byte below 0xA0     the sound answer
//   0xA0 to 0xEF          a reply with code (the next byte) and error number (the one after),
//                         for the command's target, or for another one when bit 0 is set
//   0xF0 to 0xF7          no reply
//   0xF8 to 0xFB          the device is removed while it has the command (stored by the message
//                         thread as the component does), and answers soundly
//   0xFC to 0xFF          the user closes the program: the worker is told to end, its wait is
//                         given up, and the Leave command goes out once the worker has ended
//
// Checked, from the commands the device got and nothing the protocol keeps:
//   - Complete only with the Finish command as the very last command, after a completion poll
//     answered "finished", and after every block announced was answered "done"; the bytes the
//     device got for each section are exactly the image's, blocks at the right addresses;
//   - nothing written once a result code is stored (but the rest of a block whose chunk was
//     refused: a block goes out to its end), and nothing after the Leave command;
//   - progress never goes backwards, stays at 0.9 at most while data is sent and below 1 until
//     Complete, and is exactly 1 with Complete;
//   - every ending is Complete or a result code; a worker told to end stores nothing.

#include "tests/fuzz/FuzzerEntryPoints.h"
#include "tests/support/ProtocolRun.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    using testing_support::ProtocolRun;
    using testing_support::Report;
    using Exchanged = UpdateProtocol::Link::Exchanged;

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz_update_protocol: %s\n", what);
            std::abort();
        }
    }

    struct Input
    {
        const std::uint8_t* data;
        size_t size;
        size_t at = 0;

        bool empty() const noexcept     { return at >= size; }
        std::uint8_t next() noexcept    { return at < size ? data[at++] : 0; }
    };

    //==============================================================================
    // What the device saw, replayed from the commands alone.
    void checkCompleteUpdate (ProtocolRun& run, const std::vector<Report>& written, bool stampEqual)
    {
        static constexpr std::uint8_t targets[] = { 0xF1, 0xF2, 0xF7 };
        const auto& shape = run.shape();
        const auto& session = run.session();

        check (! written.empty() && written.back()[0] == 0xF0 && written.back()[1] == CmdFinish,
               "Complete without the Finish command last");
        check (written.size() >= 2 && written[written.size() - 2][1] == CmdCompletion,
               "Finish not right after a completion poll");
        check (session.progress.load() == 1.0, "Complete without full progress");
        check (session.updateFinished.load() == 1, "Complete without updateFinished");

        std::vector<std::uint8_t> received[firmwareSectionCount];
        bool blockOpen = false;

        for (size_t i = 0; i + 1 < written.size(); ++i)
        {
            const auto& c = written[i];

            if (c[1] == CmdFinish)
                check (false, "Finish before the end");

            if (c[1] == CmdBeginBlock)
            {
                check (! blockOpen, "a block announced before the last one was done");
                blockOpen = true;

                const auto section = (size_t) (std::find (std::begin (targets), std::end (targets), c[0]) - std::begin (targets));
                check (section < firmwareSectionCount, "a block for no section");
                const auto address = (juce::uint32) c[2] | ((juce::uint32) c[3] << 8) | ((juce::uint32) c[4] << 16) | ((juce::uint32) c[5] << 24);
                check (address == (juce::uint32) (session.sections[section].address + (juce::int64) received[section].size()),
                       "a block at the wrong address");
            }
            else if (c[1] == CmdData || c[1] == CmdLastLength)
            {
                check (blockOpen, "data outside a block");
                const auto section = (size_t) (std::find (std::begin (targets), std::end (targets), c[0]) - std::begin (targets));
                check (section < firmwareSectionCount, "data for no section");

                if (c[1] == CmdLastLength)
                {
                    check (c[2] >= 1 && c[2] <= Protocol::chunkDataSize, "a last length out of range");
                    const auto& last = written[i + 1];
                    check (last[1] == CmdData, "a last length without its chunk");
                    received[section].insert (received[section].end(), last.begin() + 2, last.begin() + 2 + c[2]);
                    ++i;
                }
                else
                {
                    received[section].insert (received[section].end(), c.begin() + 2, c.end());
                }
            }
            else if (c[1] == CmdBlockStatus)
            {
                check (blockOpen, "a block status poll outside a block");
            }
            else if (c[1] == CmdCompletion)
            {
                check (! blockOpen, "a completion poll while a block is open");
            }

            // The answer that closes a block is the one given to its last status poll: the next
            // command is no longer a poll of the same block.
            if (c[1] == CmdBlockStatus && written[i + 1][1] != CmdBlockStatus)
                blockOpen = false;
        }

        check (! blockOpen, "Complete with a block not done");

        for (int section = 0; section < firmwareSectionCount; ++section)
        {
            const auto wanted = (section == 0 && stampEqual) ? 0
                              : (section == 2 && stampEqual) ? juce::jmin (shape.tailLength, shape.sizes[2])
                                                             : shape.sizes[section];

            // A cut last section is larger than the image holds when its tail is: the protocol
            // ends such an update before the block, so Complete means the sizes agree.
            check ((juce::int64) received[section].size() == wanted, "a section's byte count differs from the image");
            check (std::equal (received[section].begin(), received[section].end(), run.image() + session.sections[section].fileOffset),
                   "a section's bytes differ from the image");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;

    Input input { data, size };
    ProtocolRun::Shape shape;

    for (auto& sectionSize : shape.sizes)
        sectionSize = input.next();

    const auto shapeByte = input.next();
    shape.blockLength = 62 + (shapeByte & 0x7F);
    shape.tailLength = 70;
    const bool stampEqual = (shapeByte & 0x80) != 0;

    ProtocolRun run (shape);

    if (stampEqual)
        run.device.stamp = shape.imageStamp;

    bool leaveWritten = false;
    size_t writtenAtLeave = 0;
    double lastProgress = 0.0;
    bool resultSeen = false;
    bool onlyDataSinceResult = true;
    int stateAtStop = -1;

    const auto watch = [&]
    {
        const auto progress = run.session().progress.load();
        check (progress >= lastProgress, "progress went backwards");
        lastProgress = progress;

        const auto state = run.state().load();

        if (isTransferring (state) && state != FinishWait)
            check (progress <= Protocol::dataProgressCap, "progress above 0.9 while data is sent");

        if (state != Complete)
            check (progress < 1.0, "full progress before Complete");

        if (isResultCode (state))
            resultSeen = true;
    };

    run.reply = [&] (const Report& command, Report& out)
    {
        watch();
        check (! leaveWritten, "a command written after Leave");

        if (resultSeen)
        {
            // Only the rest of a block whose chunk the device refused may still go out.
            onlyDataSinceResult = onlyDataSinceResult && (command[1] == CmdData || command[1] == CmdLastLength);
            check (onlyDataSinceResult && run.state().load() == ProtocolError, "a command written after a result code");
        }

        out = run.device.answer (command);

        if (input.empty())
            return Exchanged::replied;

        const auto action = input.next();

        if (action < 0xA0)
            return Exchanged::replied;

        if (action < 0xF0)
        {
            out = {};
            out[0] = (action & 1) != 0 ? (std::uint8_t) (command[0] ^ 0x0F) : command[0];
            out[1] = input.next();
            out[2] = input.next();
            return Exchanged::replied;
        }

        if (action < 0xF8)
            return Exchanged::noReply;

        if (action < 0xFC)
        {
            if (isUpdateUnderWay (run.state().load()))
                run.state() = DeviceRemoved;

            return Exchanged::replied;
        }

        run.stopRequested = true;
        stateAtStop = run.state().load();
        return Exchanged::unanswered;
    };

    run.afterPass = [&] (int) { watch(); };

    for (int pass = 0; pass < 100000; ++pass)
        if (! run.pass())
            break;

    watch();
    const auto final = run.state().load();
    const auto& written = run.written();

    if (run.stopRequested)
    {
        // The worker has ended: the Leave command goes out now, and nothing may follow it.
        check (final == stateAtStop, "a worker told to end stored a state");
        leaveWritten = true;
        writtenAtLeave = written.size();

        for (int pass = 0; pass < 3; ++pass)
            run.pass();

        check (written.size() == writtenAtLeave, "a command written after Leave");
        check (final != Complete || written.back()[1] == CmdFinish, "Complete without Finish");
        return 0;
    }

    check (final == Complete || resultCodeName (final) != nullptr, "an update that ended in neither Complete nor one of the result codes");

    if (final == Complete)
        checkCompleteUpdate (run, written, stampEqual);
    else
        for (const auto& c : written)
            check (c[1] != CmdFinish, "Finish written in an update that failed");

    return 0;
}
