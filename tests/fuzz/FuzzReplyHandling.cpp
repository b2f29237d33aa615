// libFuzzer target: the device's replies as the update's rules meet them. The simulated device's
// reply script (ReplyScriptModel, the same the simulator answers the program with) is made of the
// input and answers the update's commands over a link in memory (ProtocolRun), Start given as soon
// as the update is Ready: no window, no thread, no file, so an input costs microseconds.
//
// Input: records of 66 bytes, a 16-bit little-endian count and a 64-byte reply that the device
// gives that many times in a row (0 counts as once); a block takes dozens of equal replies,
// which this keeps short. A shorter last record is one short reply. At most maxScriptReplies
// replies are made; after the script the device refuses every command (0x81, error number 5).
// The reply buffer is kept as the program keeps it: a short reply overwrites only its own bytes.
// The link's clock moves on by the wait the worker would take after each pass, so that a device
// that keeps saying busy meets the program's bounds.
//
// Checked: the opening queries end exactly as their two replies say; every update ends by itself
// in Complete or a result code, Complete only after the Finish command and with the progress
// full, a result code never with a Finish command written.

#include "tests/fuzz/FuzzerEntryPoints.h"
#include "tests/support/ProtocolRun.h"
#include "engine/CommandReport.h"
#include "simulator/ReplyScriptModel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    using testing_support::ProtocolRun;
    using testing_support::Report;
    using Exchanged = UpdateProtocol::Link::Exchanged;

    constexpr size_t replySize = Protocol::reportSize;
    constexpr size_t recordSize = 2 + replySize;
    constexpr size_t maxScriptReplies = 1024;      // a whole update of the small image takes about 60
    constexpr int maxPasses = 100000;              // far beyond the longest script and its bounds
    constexpr int deviceNumber = 3;

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz_reply_handling: %s\n", what);
            std::abort();
        }
    }

    std::vector<std::uint8_t> makeScript (const std::uint8_t* data, size_t size)
    {
        std::vector<std::uint8_t> script;
        size_t replies = 0;

        for (size_t at = 0; at < size && replies < maxScriptReplies; at += recordSize)
        {
            if (size - at < recordSize)
            {
                // A shorter last record: one short reply, or none when only its count is there.
                if (size - at > 2)
                    script.insert (script.end(), data + at + 2, data + size);

                break;
            }

            const auto count = juce::jlimit ((size_t) 1, maxScriptReplies - replies,
                                             (size_t) (data[at] | (data[at + 1] << 8)));

            for (size_t i = 0; i < count; ++i)
                script.insert (script.end(), data + at + 2, data + at + recordSize);

            replies += count;
        }

        return script;
    }

    //==============================================================================
    // What the status and version queries make of the first two replies, from the protocol's
    // rules alone: Ready, or the result code they end with. The reply buffer is emulated as the
    // program keeps it: a short reply overwrites only its own bytes.
    int expectedAfterQueries (const std::vector<std::uint8_t>& script)
    {
        std::uint8_t reply[replySize] = {};
        size_t position = 0;

        const auto nextReply = [&]
        {
            if (position >= script.size())
            {
                std::fill (std::begin (reply), std::end (reply), (std::uint8_t) 0);
                reply[0] = TargetDevice;
                reply[1] = ReplyError;
                reply[2] = 5;
                return;
            }

            const auto count = std::min (replySize, script.size() - position);
            std::copy_n (script.begin() + (std::ptrdiff_t) position, count, reply);
            position += count;
        };

        nextReply();

        if (reply[0] != TargetDevice || (reply[1] == ReplyError && reply[2] == 5))
            return ProtocolError;

        if (reply[1] == ReplyError)
        {
            const int errorCodes[] = { DeviceError1, DeviceError2, DeviceError3, DeviceError4 };
            return reply[2] >= 1 && reply[2] <= 4 ? errorCodes[reply[2] - 1] : (int) ProtocolError;
        }

        if (reply[1] != ReplyOk)
            return ProtocolError;

        nextReply();

        if (reply[0] != TargetDevice || reply[1] != ReplyVersion)
            return ProtocolError;

        if (reply[2] > 0x20 || reply[3] > 0x50 || reply[4] > 0x12 || reply[5] > 0x31)
            return DeviceStampInvalid;

        const auto* text = reply + 7;

        if (text[0] == 0xFF && text[1] == 0xFF && text[2] == 0xFF && text[3] == 0xFF)
            return Ready;

        const auto inRange = [] (std::uint8_t c) { return c >= 0x30 && c <= 0x7A; };

        if (! (inRange (text[0]) && text[1] == '.' && inRange (text[2]) && inRange (text[3])))
            return DeviceStampInvalid;

        return Ready;
    }
}

//==============================================================================
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto script = makeScript (data, size);

    ReplyScriptModel device;
    device.setScript (script.data(), (int) script.size());

    ProtocolRun run;
    Report replyBuffer {};

    run.reply = [&] (const Report& command, Report& out)
    {
        HidReport written;
        std::copy (command.begin(), command.end(), written.bytes.begin());
        written.length = written.claimedLength = HidReport::size;

        for (const auto& answer : device.reportWritten (deviceNumber, written, HidReport::size).replies)
            std::copy_n (answer.report.bytes.begin(), answer.report.length, replyBuffer.begin());

        out = replyBuffer;
        return Exchanged::replied;
    };

    // The state the opening queries left: the first pass's, Confirmed standing for Ready (the
    // run gives Start at once).
    int afterQueries = Idle;

    run.afterPass = [&] (int state)
    {
        if (afterQueries == Idle)
            afterQueries = state == Confirmed ? (int) Ready : state;

        run.clockMs += (juce::uint32) run.session().pollInterval;
    };

    run.run (maxPasses);
    const auto state = run.state().load();

    check (afterQueries != Idle, "the opening queries never ended");
    check (afterQueries == expectedAfterQueries (script), "the opening queries did not end as their replies say");
    check (run.passes < maxPasses, "the update did not end by itself");
    check (state == Complete || resultCodeName (state) != nullptr, "the update ended in neither Complete nor one of the result codes");

    const auto progress = run.session().progress.load();
    check (progress >= 0.0 && progress <= 1.0, "the progress left 0 to 1");

    const auto& written = run.written();
    const auto finishes = std::count_if (written.begin(), written.end(), [] (const Report& c) { return c[1] == CmdFinish; });

    if (state == Complete)
    {
        check (! written.empty() && written.back()[0] == TargetDevice && written.back()[1] == CmdFinish,
               "Complete without Finish as the last command");
        check (finishes == 1, "Finish written more than once");
        check (progress == 1.0, "Complete with the progress short of full");
    }
    else
    {
        check (finishes == 0, "Finish written although the update failed");
    }

    return 0;
}
