// libFuzzer target: the device's replies as the real main component meets them. The simulated
// device answers from a reply script made of the input; the component is driven as a person
// drives it (OK, then Start once it is Ready) with a good image, until the update ends.
//
// Input: records of 66 bytes, a 16-bit little-endian count and a 64-byte reply that the device
// gives that many times in a row (0 counts as once); a block takes thousands of equal replies,
// which this keeps short. A shorter last record is one short reply. At most maxScriptReplies
// replies are made; after the script the device refuses every command (0x81, error number 5).
//
// Checked: the opening queries end exactly as their two replies say; every update ends in
// Complete or a result code with the worker ended by itself, Complete only after the Finish
// command and with the progress full, a result code never with a Finish command written.
// Two cases are ended by the quit sequence instead, and then only the worker's end is checked:
// an update still going after updateBudgetMs (each exchange costs a round trip through the
// message thread, each busy block poll 100 ms, so a whole update does not fit), and a failed
// block still being sent out once the script is used up.

#include "tests/fuzz/FuzzerEntryPoints.h"
#include "tests/support/UpdateDriver.h"
#include "engine/CommandReport.h"
#include "simulator/SimulatorControl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    constexpr size_t replySize = 64;
    constexpr size_t recordSize = 2 + replySize;
    constexpr size_t maxScriptReplies = 40000;     // a whole update of 16 blocks takes about 34000
    constexpr int queriesTimeoutMs = 20000;
    constexpr int updateBudgetMs = 3000;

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

    //==============================================================================
    bool lastWrittenIs (std::initializer_list<int> codes)
    {
        const auto last = UpdateDriver::lastWritten();
        return last.has_value() && std::find (codes.begin(), codes.end(), (int) (*last)[1]) != codes.end();
    }

    juce::File imageFolder;
}

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The message thread is the thread that runs the inputs, as it is in the tests. Never shut
    // down: at exit JUCE's own statics may already be gone, and the fuzzer ends the process.
    juce::initialiseJuce_GUI();

    // One good image for every input: 2 MiB written once, not once per input.
    imageFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("fuzz-reply-handling-" + juce::Uuid().toString(), {}, false);
    imageFolder.createDirectory();
    check (ImageBuilder().writeTo (imageFolder.getChildFile ("kldbr1__v001.bin")), "the image cannot be written");
    std::atexit ([] { imageFolder.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    UpdateDriver::Options options;
    options.replyScript = makeScript (data, size);
    options.image.reset();
    options.imageFolder = imageFolder;
    options.queriesTimeoutMs = queriesTimeoutMs;
    options.workerEndTimeoutMs = queriesTimeoutMs;

    // Over the budget (mostly a device that keeps saying busy, 100 ms a poll) the quit sequence
    // ends the update. So it does a failed block still being sent to its end: thousands of chunks
    // that learn nothing new once the script is used up and every one is refused.
    options.transferBudgetMs = updateBudgetMs;
    options.cutShortWhen = [] (UpdateDriver& d)
    {
        return lastWrittenIs ({ CmdData, CmdLastLength }) && (SIM_ScriptRepliesLeft() == 0 || d.pastBudget());
    };

    UpdateDriver driver (options);
    const auto outcome = driver.runToEnd();
    auto& component = driver.component();

    check (outcome.okPressed, "no OK button in Idle");
    check (outcome.afterQueries != Idle, "the opening queries never ended");
    check (outcome.afterQueries == expectedAfterQueries (*options.replyScript),
           "the opening queries did not end as their replies say");

    if (outcome.afterQueries == Ready)
        check (outcome.startPressed, "no Start button in Ready");

    if (outcome.overBudget || outcome.cutShort)
    {
        // Only the worker's end is checked then.
        check (! component.isThreadRunning(), "the worker outlived the quit sequence");
        return 0;
    }

    const auto state = outcome.state;

    check (state == Complete || isResultCode (state), "the update ended in a progress state");
    check (! component.isThreadRunning(), "the worker did not end by itself");

    const auto progress = component.getProgress();
    check (progress >= 0.0 && progress <= 1.0, "the progress left 0 to 1");

    const auto finishes = UpdateDriver::written (CmdFinish).size();

    if (state == Complete)
    {
        const auto last = UpdateDriver::lastWritten();
        check (last.has_value() && (*last)[0] == TargetDevice && (*last)[1] == CmdFinish, "Complete without Finish as the last command");
        check (finishes == 1, "Finish written more than once");
        check (progress == 1.0, "Complete with the progress short of full");
    }
    else
    {
        check (finishes == 0, "Finish written although the update failed");
    }

    return 0;
}
