/*
 * Drives the update protocol without hardware: a pure judging function is checked against a table
 * of replies, then whole updates run against a simulated sound device. Each run keeps the commands
 * written, the worker's state and the session, and the tests read these afterwards. A test steers
 * a run before starting it, by changing the device, the clock or the `reply` callback, which sees
 * each command and fills in the answer. Failure tests check both the result code and which
 * commands came after the failure, because a wrongly sent Finish would tell the device that a
 * broken update is complete.
 */
#include <gtest/gtest.h>

#include "engine/UpdateProtocol.h"
#include "tests/support/ProtocolRun.h"

#include <numeric>

using testing_support::ProtocolRun;
using testing_support::Report;
using Exchanged = UpdateProtocol::Link::Exchanged;

namespace
{
    //==============================================================================
    // The commands of a run with their codes only, for reading failures.
    std::vector<int> codesOf (const std::vector<Report>& written)
    {
        // Byte 0 of a report is the target and byte 1 the code, so two commands with the same code
        // for different targets look alike in this list.
        std::vector<int> codes;

        for (const auto& command : written)
            codes.push_back (command[1]);

        return codes;
    }

    // Reads four bytes with the lowest first: 00 00 1D 00 from byte 2 on gives 0x1D0000. Each byte
    // is widened to unsigned before its shift, as a promoted int shifted by 24 could run into the
    // sign bit. The caller has to keep `at` + 3 inside the report.
    juce::uint32 parameter (const Report& command, int at)
    {
        return (juce::uint32) command[(size_t) at] | ((juce::uint32) command[(size_t) at + 1] << 8)
             | ((juce::uint32) command[(size_t) at + 2] << 16) | ((juce::uint32) command[(size_t) at + 3] << 24);
    }

    // Counts over the whole run and all targets together. The result is an int so that it compares
    // with plain literals without mixing signs.
    int count (const std::vector<Report>& written, juce::uint8 code)
    {
        return (int) std::count_if (written.begin(), written.end(), [code] (const Report& c) { return c[1] == code; });
    }

    // The n-th command with that code (from 1), as the device's answer is chosen by it.
    struct Nth
    {
        juce::uint8 code;
        // Counted across sections, not within one: with three blocks in section 0, the fourth
        // block status belongs to the first block of section 1.
        int occurrence;
    };

    // Answers as the sound device does, except the chosen command, which gets `override`.
    std::function<Exchanged (const Report&, Report&)> replacing (ProtocolRun& run, Nth which,
                                                                 std::function<Exchanged (const Report&, Report&)> override)
    {
        // The count lives on the heap because std::function copies its callable: all copies have
        // to go on with one count. The lambda's captures are also const, while the int behind the
        // pointer can still be raised. `run` is held by reference and has to outlive the returned
        // function.
        auto seen = std::make_shared<int> (0);

        return [&run, which, override, seen] (const Report& command, Report& out)
        {
            // The count rises just for the chosen code, thanks to the short circuit, and matches
            // once. Later commands with that code get the device's own answer again.
            if (command[1] == which.code && ++*seen == which.occurrence)
                return override (command, out);

            out = run.device.answer (command);
            return Exchanged::replied;
        };
    }

    // Builds a fixed reply. A negative `target` echoes the command's own target, so that the code
    // alone is wrong; a given one makes the reply come from elsewhere. Captured by value, since
    // the function is called long after these parameters are gone.
    std::function<Exchanged (const Report&, Report&)> answering (int code, int errorNumber = 0, int target = -1)
    {
        return [=] (const Report& command, Report& out)
        {
            // Cleared first so that no bytes of an earlier reply remain behind the three set here.
            out = {};
            out[0] = target < 0 ? command[0] : (juce::uint8) target;
            out[1] = (juce::uint8) code;
            out[2] = (juce::uint8) errorNumber;
            return Exchanged::replied;
        };
    }
}

//==============================================================================
TEST (ReplyJudging, EveryCommandAgainstTheRepliesItExpectsAndOthers)
{
    using V = ReplyVerdict;

    struct Row
    {
        const char* label;
        // `error` is byte 2 of the reply whatever its code. It counts as an error number just with
        // ReplyError, which the rows with a version byte of 0x20 and with an ok followed by 5 pin
        // down.
        juce::uint8 command, code, error;
        ReplyJudgement expected;
    };

    // The same error number means different things to different commands: error 2 is DeviceError2
    // after a status or a checksum, but a ProtocolError after a begin block or a block status. A
    // new command or error therefore needs its rows here for both the expected and the unexpected
    // pairing.
    const Row rows[] =
    {
        { "status ok",                      CmdStatus,      ReplyOk,        0, { V::accepted, 0 } },
        { "status error 1",                 CmdStatus,      ReplyError,     1, { V::rejected, DeviceError1 } },
        { "status error 2",                 CmdStatus,      ReplyError,     2, { V::rejected, DeviceError2 } },
        { "status error 3",                 CmdStatus,      ReplyError,     3, { V::rejected, DeviceError3 } },
        { "status error 4",                 CmdStatus,      ReplyError,     4, { V::rejected, DeviceError4 } },
        { "status error 5",                 CmdStatus,      ReplyError,     5, { V::rejected, ProtocolError } },
        { "status error 0",                 CmdStatus,      ReplyError,     0, { V::rejected, ProtocolError } },
        { "status answered with a version", CmdStatus,      ReplyVersion,   0, { V::rejected, ProtocolError } },
        { "version",                        CmdVersion,     ReplyVersion,   0x20, { V::accepted, 0 } },
        { "version answered ok",            CmdVersion,     ReplyOk,        0, { V::rejected, ProtocolError } },
        { "prepare ok",                     CmdPrepare,     ReplyOk,        0, { V::accepted, 0 } },
        { "prepare busy",                   CmdPrepare,     ReplyBusy1,     0, { V::rejected, ProtocolError } },
        { "begin block ok",                 CmdBeginBlock,  ReplyOk,        0, { V::accepted, 0 } },
        { "begin block error 2",            CmdBeginBlock,  ReplyError,     2, { V::rejected, ProtocolError } },
        { "data ok",                        CmdData,        ReplyOk,        0, { V::accepted, 0 } },
        { "data error 1",                   CmdData,        ReplyError,     1, { V::rejected, ProtocolError } },
        { "last length ok",                 CmdLastLength,  ReplyOk,        0, { V::accepted, 0 } },
        { "checksum ok",                    CmdChecksum,    ReplyOk,        0, { V::accepted, 0 } },
        { "checksum error 2",               CmdChecksum,    ReplyError,     2, { V::rejected, DeviceError2 } },
        { "checksum error 3",               CmdChecksum,    ReplyError,     3, { V::rejected, ProtocolError } },
        { "block status busy 0x83",         CmdBlockStatus, ReplyBusy1,     0, { V::busy, 0 } },
        { "block status busy 0x84",         CmdBlockStatus, ReplyBusy2,     0, { V::busy, 0 } },
        { "block status done",              CmdBlockStatus, ReplyBlockDone, 0, { V::blockDone, 0 } },
        { "block status error 3",           CmdBlockStatus, ReplyError,     3, { V::rejected, DeviceError3 } },
        { "block status error 4",           CmdBlockStatus, ReplyError,     4, { V::rejected, DeviceError4 } },
        { "block status error 2",           CmdBlockStatus, ReplyError,     2, { V::rejected, ProtocolError } },
        { "block status ok",                CmdBlockStatus, ReplyOk,        0, { V::rejected, ProtocolError } },
        { "completion finished",            CmdCompletion,  ReplyOk,        0, { V::accepted, 0 } },
        { "completion busy",                CmdCompletion,  ReplyBusy1,     0, { V::notFinished, 0 } },
        { "completion error 1",             CmdCompletion,  ReplyError,     1, { V::notFinished, 0 } },
        { "completion code 0",              CmdCompletion,  0x00,           0, { V::notFinished, 0 } },
        { "completion error 5",             CmdCompletion,  ReplyError,     5, { V::rejected, ProtocolError } },
        { "an ok byte 2 is no error 5",     CmdPrepare,     ReplyOk,        5, { V::accepted, 0 } },
        { "finish is never answered",       CmdFinish,      ReplyOk,        0, { V::rejected, ProtocolError } },
        { "an unknown command",             0x0B,           ReplyOk,        0, { V::rejected, ProtocolError } },
    };

    for (const auto& row : rows)
    {
        const auto got = judgeReply (row.command, row.code, row.error);
        EXPECT_TRUE (got == row.expected) << row.label << ": verdict " << (int) got.verdict << ", code 0x" << std::hex << got.resultCode;
    }
}

TEST (ReplyJudging, AReplyForAnotherTargetAnswersNothing)
{
    // Both exchanges carry the same code, and byte 0 alone changes between them, so the target
    // must be what turns a rejected reply into a finished block.
    juce::uint8 command[Protocol::reportSize] = { 0xF2, CmdBlockStatus };
    juce::uint8 reply[Protocol::reportSize] = { 0xF1, ReplyBlockDone };

    EXPECT_TRUE (judgeExchange (command, reply) == (ReplyJudgement { ReplyVerdict::rejected, ProtocolError }));

    reply[0] = 0xF2;
    EXPECT_TRUE (judgeExchange (command, reply) == (ReplyJudgement { ReplyVerdict::blockDone, 0 }));
}

//==============================================================================
TEST (UpdateProtocol, AWholeUpdateSendsEveryBlockInOrderAndFinishesLast)
{
    ProtocolRun run;
    std::vector<double> progress;
    // Samples the progress after each pass; the samples are checked at the end for never going
    // back.
    run.afterPass = [&] (int) { progress.push_back (run.session().progress.load()); };

    ASSERT_EQ (run.run(), Complete);

    const auto& written = run.written();
    const auto& shape = run.shape();
    // The fixed indices below, and the last command, need at least these four entries.
    ASSERT_GE (written.size(), 4u);
    EXPECT_EQ (written[0][1], CmdStatus);
    EXPECT_EQ (written[1][1], CmdVersion);
    EXPECT_EQ (written[2][1], CmdPrepare);
    EXPECT_EQ (written[2][0], 0xF1);
    // The two numbers of a prepare sit at bytes 2 and 7, the same places where a begin block has
    // its address and length.
    EXPECT_EQ (parameter (written[2], 2), 0x1D0000u);
    EXPECT_EQ (parameter (written[2], 7), 0x10000u);
    EXPECT_TRUE (run.session().firstSectionPrepared.load());
    EXPECT_EQ (written.back()[0], TargetDevice);
    EXPECT_EQ (written.back()[1], CmdFinish);
    EXPECT_EQ (count (written, CmdFinish), 1);
    EXPECT_EQ (run.session().progress.load(), 1.0);
    EXPECT_EQ (run.session().updateFinished.load(), 1);

    // The data as the device receives it, section by section: exactly the image, each block
    // announced at its address and length, checked by its byte sum, and done before the next.
    std::vector<juce::uint8> received[firmwareSectionCount];
    // In section order, so that the position of a target in this array is also its index into the
    // session's sections.
    const juce::uint8 targets[] = { 0xF1, 0xF2, 0xF7 };
    int blocks = 0;

    // Starts after the status, version and first prepare and leaves out the closing Finish. The
    // bound also makes the look at the following command valid inside the loop.
    for (size_t i = 3; i + 1 < written.size(); ++i)
    {
        const auto& c = written[i];
        // An unlisted target gives the array's length, 3, as its index. The check below has to
        // stop the test then, before that index reaches `received`.
        const auto section = (int) (std::find (std::begin (targets), std::end (targets), c[0]) - std::begin (targets));
        ASSERT_LT (section, firmwareSectionCount) << "command " << i;
        auto& bytes = received[section];

        if (c[1] == CmdBeginBlock)
        {
            ++blocks;
            // What the section has received so far is the offset of its next block, so a skipped,
            // repeated or overlapping block shows up here as a wrong address.
            EXPECT_EQ (parameter (c, 2), (juce::uint32) (run.session().sections[section].address + (juce::int64) bytes.size())) << "command " << i;
            // Full blocks until the remainder: a section of 300 bytes in blocks of 128 would be
            // announced as 128, 128 and 44.
            const auto expectedLength = juce::jmin ((juce::int64) shape.blockLength, shape.sizes[section] - (juce::int64) bytes.size());
            EXPECT_EQ (parameter (c, 7), (juce::uint32) expectedLength) << "command " << i;
        }
        else if (c[1] == CmdLastLength)
        {
            // The last length speaks of the very next data command. Both are handled in this
            // branch, and the index moves past the data so that the branch for full chunks doesn't
            // append the padding as well.
            ASSERT_EQ (written[i + 1][1], CmdData);
            // Byte 2 of the last length says how many of the chunk's bytes count; the rest of the
            // report has to be zero.
            bytes.insert (bytes.end(), written[i + 1].begin() + 2, written[i + 1].begin() + 2 + c[2]);
            EXPECT_TRUE (std::all_of (written[i + 1].begin() + 2 + c[2], written[i + 1].end(), [] (auto b) { return b == 0; }));
            ++i;
        }
        else if (c[1] == CmdData)
        {
            bytes.insert (bytes.end(), c.begin() + 2, c.end());
        }
        else if (c[1] == CmdChecksum)
        {
            // Finds the start of the block just ended. The minus one matters when a block ends
            // exactly on a boundary: with blocks of 128 and 256 bytes received, 255 / 128 * 128
            // gives 128, whereas 256 would give 256 and an empty sum.
            const auto blockStart = (size_t) (((int) bytes.size() - 1) / shape.blockLength * shape.blockLength);
            // The unsigned start value makes the sum unsigned too, of the same kind as the
            // parameter it is compared with.
            const auto sum = std::accumulate (bytes.begin() + (long) blockStart, bytes.end(), 0u);
            EXPECT_EQ (parameter (c, 2), sum) << "command " << i;
            EXPECT_EQ (written[i + 1][1], CmdBlockStatus);
        }
    }

    EXPECT_EQ (blocks, 3 + 2 + 2);

    for (int section = 0; section < firmwareSectionCount; ++section)
    {
        const auto& s = run.session().sections[section];
        // The sizes have to match before the contents are compared: std::equal goes by the
        // received length alone, so a section cut short would pass as a matching beginning.
        ASSERT_EQ ((juce::int64) received[section].size(), s.size) << "section " << section;
        EXPECT_TRUE (std::equal (received[section].begin(), received[section].end(), run.image() + s.fileOffset)) << "section " << section;
    }

    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
}

TEST (UpdateProtocol, ADeviceHoldingTheImagesStampGetsOnlyTheLaterSectionsAndTheTail)
{
    ProtocolRun run;
    run.device.stamp = run.shape().imageStamp;

    ASSERT_EQ (run.run(), Complete);

    const auto& written = run.written();
    // The equal stamp takes the first section out of the update, so the first prepare goes to 0xF2
    // and 0xF1 gets no command at all.
    EXPECT_EQ (run.session().sections[0].status, SectionUpToDate);
    EXPECT_EQ (run.session().sections[2].size, run.shape().tailLength);
    EXPECT_EQ (written[2][1], CmdPrepare);
    EXPECT_EQ (written[2][0], 0xF2);
    EXPECT_EQ (parameter (written[2], 7), 0x1000u);
    EXPECT_FALSE (run.session().firstSectionPrepared.load());
    EXPECT_FALSE (std::any_of (written.begin(), written.end(), [] (const Report& c) { return c[0] == 0xF1; }));
}

TEST (UpdateProtocol, AVersionTheDeviceNeverHadReadsAsZero)
{
    ProtocolRun run;
    // Four bytes of 0xFF are a case of their own: they read as "0.00" and the update goes on,
    // while a single character out of range ends it with DeviceStampInvalid.
    std::fill (std::begin (run.device.versionBytes), std::end (run.device.versionBytes), (juce::uint8) 0xFF);

    ASSERT_EQ (run.run(), Complete);
    EXPECT_EQ (run.session().deviceVersionText, "0.00");
}

//==============================================================================
// Every way a reply can end the update: the result, and what the device got after it.
TEST (UpdateProtocol, EachFailingReplyEndsTheUpdateWithItsCodeAndNothingFollows)
{
    struct Row
    {
        const char* label;
        Nth at;
        std::function<Exchanged (const Report&, Report&)> answer;
        int expected;
        // Commands the device still gets after the failing one (a block goes on to its end).
        int commandsAfter;
    };

    // Silence ends in ReplyTimeout, unlike a wrong reply, which is judged by its contents.
    const auto none = [] (const Report&, Report&) { return Exchanged::noReply; };

    // Silence stops a block on the spot, but a refused chunk is held until the block's data is
    // out. So a refused first chunk is followed by three commands: the second chunk, the last
    // length and the last chunk. The checksum is not sent after it.
    const Row rows[] =
    {
        { "no reply to status",                { CmdStatus, 1 },      none,                       ReplyTimeout,       0 },
        { "status error 1",                    { CmdStatus, 1 },      answering (0x81, 1),        DeviceError1,       0 },
        { "status error 5",                    { CmdStatus, 1 },      answering (0x81, 5),        ProtocolError,      0 },
        { "status for another target",         { CmdStatus, 1 },      answering (0x80, 0, 0xF7),  ProtocolError,      0 },
        { "version not a version",             { CmdVersion, 1 },     answering (0x80),           ProtocolError,      0 },
        { "prepare refused",                   { CmdPrepare, 1 },     answering (0x81, 2),        ProtocolError,      0 },
        { "no reply to a block",               { CmdBeginBlock, 2 },  none,                       ReplyTimeout,       0 },
        { "no reply to the third chunk",       { CmdData, 3 },        none,                       ReplyTimeout,       0 },
        // Block 1 of section 0 is 128 bytes: chunks 1 and 2, the last length, the last chunk.
        { "first chunk refused",               { CmdData, 1 },        answering (0x81, 1),        ProtocolError,      3 },
        { "last length refused",               { CmdLastLength, 1 },  answering (0x81, 1),        ProtocolError,      1 },
        { "checksum error 2",                  { CmdChecksum, 2 },    answering (0x81, 2),        DeviceError2,       0 },
        { "checksum for another target",       { CmdChecksum, 1 },    answering (0x80, 0, 0xF2),  ProtocolError,      0 },
        { "block status error 3",              { CmdBlockStatus, 1 }, answering (0x81, 3),        DeviceError3,       0 },
        { "block status error 4",              { CmdBlockStatus, 4 }, answering (0x81, 4),        DeviceError4,       0 },
        { "block status error 9",              { CmdBlockStatus, 1 }, answering (0x81, 9),        ProtocolError,      0 },
        { "block status 0x80",                 { CmdBlockStatus, 1 }, answering (0x80),           ProtocolError,      0 },
        { "no reply to the completion poll",   { CmdCompletion, 1 },  none,                       ReplyTimeout,       0 },
        { "completion error 5",                { CmdCompletion, 1 },  answering (0x81, 5),        ProtocolError,      0 },
        { "completion for another target",     { CmdCompletion, 1 },  answering (0x80, 0, 0xF1),  ProtocolError,      0 },
    };

    for (const auto& row : rows)
    {
        // A new run for each row, as state, record and the count of occurrences have to start
        // afresh.
        ProtocolRun run;
        run.reply = replacing (run, row.at, row.answer);

        EXPECT_EQ (run.run(), row.expected) << row.label;

        const auto& written = run.written();
        int seen = 0;
        // Set to the size as "not found". Without the check after the search, a run that never
        // reached the command would make the subtraction below wrap around.
        size_t failing = written.size();

        for (size_t i = 0; i < written.size(); ++i)
            if (written[i][1] == row.at.code && ++seen == row.at.occurrence)
                failing = i;

        ASSERT_LT (failing, written.size()) << row.label;
        EXPECT_EQ ((int) (written.size() - failing - 1), row.commandsAfter) << row.label;
        EXPECT_EQ (count (written, CmdFinish), 0) << row.label;
        EXPECT_EQ (run.session().updateFinished.load(), 0) << row.label;
    }
}

TEST (UpdateProtocol, ABadDeviceStampOrVersionTextEndsTheQueries)
{
    struct Row
    {
        const char* label;
        juce::uint32 stamp;
        const char* version;
    };

    // Each row spoils one thing and keeps the rest valid. The stamp reads as a date in hex digits,
    // so 0x20240315 has month 0x03 and 0x20251331 has month 0x13. In the last row "{" is the
    // character right after "z", just beyond the range.
    const Row rows[] =
    {
        { "month 0x13",         0x20251331, "1.02" },
        { "century 0x21",       0x21250101, "1.02" },
        { "comma for the dot",  0x20240315, "1,02" },
        { "a character above z", 0x20240315, "1.0{" },
    };

    for (const auto& row : rows)
    {
        ProtocolRun run;
        run.device.stamp = row.stamp;
        std::copy (row.version, row.version + 4, run.device.versionBytes);

        EXPECT_EQ (run.run(), DeviceStampInvalid) << row.label;
        // Two commands are the status and the version: a bad answer to the queries has to end the
        // update before anything is prepared.
        EXPECT_EQ (run.written().size(), 2u) << row.label;
    }
}

//==============================================================================
TEST (UpdateProtocol, BusyBlocksArePolledAtTheSlowIntervalAndTheNextBlockAtTheFastOne)
{
    ProtocolRun run;
    int busy = 5;
    std::vector<int> intervals;

    run.reply = [&] (const Report& command, Report& out)
    {
        // The device answers first and just the code is replaced, so the simulated device takes
        // part in the exchange as usual.
        out = run.device.answer (command);

        if (command[1] == CmdBlockStatus && busy > 0)
        {
            // Counts down from 5 and so alternates: busy 1, 2, 1, 2, 1. Both codes have to be
            // treated as a wait.
            out[1] = (busy-- % 2) != 0 ? ReplyBusy1 : ReplyBusy2;
            // Read while the poll is being answered, so the slow interval has to be in place from
            // the first poll of the block, before any busy reply has been judged.
            intervals.push_back (run.session().pollInterval);
        }

        return Exchanged::replied;
    };

    ASSERT_EQ (run.run(), Complete);
    EXPECT_EQ (intervals, std::vector<int> (5, Protocol::blockPollMs));
    // One finishing poll for each of the seven blocks, plus the five busy ones.
    EXPECT_EQ (count (run.written(), CmdBlockStatus), 7 + 5);
    EXPECT_EQ (run.session().pollInterval, Protocol::fastPollMs);
}

TEST (UpdateProtocol, CompletionPollsCreepTowardsTheCapAndNeverPassIt)
{
    ProtocolRun run;
    int notYet = 25000;
    std::vector<double> progress;

    run.reply = [&] (const Report& command, Report& out)
    {
        out = run.device.answer (command);

        if (command[1] == CmdCompletion && notYet-- > 0)
            out[1] = ReplyBusy1;

        // Taken before the reply is judged: entry n is the progress after n unfinished replies.
        // The final jump to 1.0 is therefore not among the samples and can't hide a step beyond
        // the cap.
        if (command[1] == CmdCompletion)
            progress.push_back (run.session().progress.load());

        return Exchanged::replied;
    };

    ASSERT_EQ (run.run(), Complete);
    ASSERT_GT (progress.size(), 25000u);

    // Data progress stops at 0.9 at most; 202 unfinished polls make one step of 0.001.
    EXPECT_LE (progress.front(), Protocol::dataProgressCap);
    EXPECT_NEAR (progress[201] - progress[0], 0.0, 1e-12);
    EXPECT_NEAR (progress[202] - progress[0], Protocol::finishProgressStep, 1e-9);
    // 24000 unfinished polls would make 118 whole steps of 0.001, by which time the progress has
    // to rest at the cap.
    EXPECT_NEAR (progress[24000], Protocol::finishProgressCap, 1e-9);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_LT (progress.back(), Protocol::finishProgressCap + 0.001);
    EXPECT_EQ (run.session().progress.load(), 1.0);
}

//==============================================================================
TEST (UpdateProtocol, AWorkerToldToStopStoresNothingAndWritesNothingMore)
{
    for (const auto code : { CmdStatus, CmdPrepare, CmdData, CmdChecksum, CmdBlockStatus, CmdCompletion })
    {
        ProtocolRun run;
        int stateWhenStopped = -1;
        size_t writtenWhenStopped = 0;
        // For the data, checksum and block status the second occurrence is used, so that the stop
        // falls in the midst of the transfer and not at its first step.
        const auto occurrence = (code == CmdStatus || code == CmdPrepare || code == CmdCompletion) ? 1 : 2;

        // The stop comes while the device has the command: its wait is given up.
        run.reply = replacing (run, { code, occurrence }, [&] (const Report&, Report&)
        {
            run.stopRequested = true;
            stateWhenStopped = run.state().load();
            // The command in hand is already in the record, so an equal size later means that
            // nothing followed it.
            writtenWhenStopped = run.written().size();
            return Exchanged::unanswered;
        });

        run.run();
        // Shows that the replaced answer was reached; otherwise the comparisons below would be
        // made with the starting values.
        ASSERT_TRUE (run.stopRequested) << "command 0x" << std::hex << (int) code;

        // Further passes after the stop must not revive the worker: neither a result nor a command
        // may come from them.
        for (int i = 0; i < 10; ++i)
            run.pass();

        EXPECT_EQ (run.state().load(), stateWhenStopped) << "command 0x" << std::hex << (int) code;
        EXPECT_EQ (run.written().size(), writtenWhenStopped) << "command 0x" << std::hex << (int) code;
    }
}

TEST (UpdateProtocol, AFinishThatCannotBeWrittenIsNoSuccess)
{
    struct Row
    {
        const char* label;
        bool deviceHeld;
        int expected;
    };

    for (const auto& row : { Row { "device still there", true, ProtocolError },
                             Row { "device gone",        false, DeviceRemoved } })
    {
        ProtocolRun run;
        run.finishWriteFails = true;
        run.reply = replacing (run, { CmdCompletion, 1 }, [&] (const Report& command, Report& out)
        {
            // Changed as late as the completion poll, so the whole transfer runs normally and just
            // the failed Finish meets the missing device. Whether the device is still held decides
            // between the two results.
            run.deviceHeld = row.deviceHeld;
            out = run.device.answer (command);
            return Exchanged::replied;
        });

        EXPECT_EQ (run.run(), row.expected) << row.label;
        EXPECT_EQ (run.session().updateFinished.load(), 0) << row.label;
        EXPECT_LT (run.session().progress.load(), 1.0) << row.label;
        // A Finish that could not be written does not enter the record, so none may be found
        // there.
        EXPECT_EQ (count (run.written(), CmdFinish), 0) << row.label;
    }
}

TEST (UpdateProtocol, ARemovalStoredWhileTheDeviceAnswersStaysAndNothingFollowsTheAnswer)
{
    struct Row
    {
        const char* label;
        Nth command;
    };

    // The message thread stores the removal while the device answers; the worker then judges a
    // sound reply, which must neither overwrite the removal nor lead to another command (least of
    // all Finish after the completion poll).
    for (const auto& row : { Row { "prepare",              { CmdPrepare, 1 } },
                             Row { "second data chunk",    { CmdData, 2 } },
                             Row { "block checksum",       { CmdChecksum, 1 } },
                             Row { "block status",         { CmdBlockStatus, 1 } },
                             Row { "completion, finished", { CmdCompletion, 1 } } })
    {
        ProtocolRun run;
        run.reply = replacing (run, row.command, [&] (const Report& command, Report& out)
        {
            run.state() = DeviceRemoved;
            out = run.device.answer (command);
            return Exchanged::replied;
        });

        EXPECT_EQ (run.run(), DeviceRemoved) << row.label;
        ASSERT_FALSE (run.written().empty()) << row.label;
        // The removal cuts off even a block that is under way, whereas a refused chunk lets the
        // block's data go out to its end.
        EXPECT_EQ (run.written().back()[1], row.command.code) << row.label;
        EXPECT_EQ (count (run.written(), CmdFinish), 0) << row.label;
        EXPECT_EQ (run.session().updateFinished.load(), 0) << row.label;
    }
}

// A device that answers "busy" for ever must not hold the program for ever: each wait on it is
// bounded by the clock, not by a count of polls (the time one poll takes varies widely).
TEST (UpdateProtocol, ABusyDeviceIsGivenUpOnceItsWaitOutlastsItsBound)
{
    struct Row
    {
        const char* label;
        juce::uint8 polled;         // the command answered "busy" or "not finished"
        int busyPolls;              // how many times; -1: for ever
        juce::uint32 msPerPoll;     // the clock moves on this much with every such poll
        // 0xFFFFFF00 lies 256 ms before the wrap: three polls of 100 ms take the clock to 0x2C.
        // The elapsed time still comes out as 300 if it is an unsigned difference, while comparing
        // with a computed end time could fail.
        juce::uint32 clockAtStart;
        int expected;
        int expectedPolls;          // of the polled command, in all
    };

    constexpr auto blockLimit = Protocol::blockWriteLimitMs;
    constexpr auto finishLimit = Protocol::finishLimitMs;

    // The clock moves during the answer, and a wait of exactly the bound is still allowed. With a
    // bound of 1000 and 7 ms a poll, 142 polls make 994 and the 143rd, at 1001, ends it. A "done"
    // that arrives past the bound still counts, hence the rows that complete. The 6 added there
    // are the single polls of the other blocks.
    const Row rows[] =
    {
        // The first block's status, at the real poll interval: the poll that finds the bound
        // passed ends the update; the first block is never done, so no other block is polled.
        { "block busy for ever",                    CmdBlockStatus, -1, 100, 0, ReplyTimeout, (int) (blockLimit / 100) + 1 },
        { "block busy up to the bound, then done",  CmdBlockStatus, (int) (blockLimit / 100), 100, 0, Complete, (int) (blockLimit / 100) + 1 + 6 },
        { "block busy across the clock's wrap",     CmdBlockStatus, -1, 100, 0xFFFFFF00u, ReplyTimeout, (int) (blockLimit / 100) + 1 },
        { "finish never comes",                     CmdCompletion,  -1, 7, 0, ReplyTimeout, (int) (finishLimit / 7) + 1 },
        { "finish comes at the bound",              CmdCompletion,  (int) (finishLimit / 7), 7, 0, Complete, (int) (finishLimit / 7) + 1 },
        { "finish never comes, slow polls",         CmdCompletion,  -1, 5000, 0, ReplyTimeout, (int) (finishLimit / 5000) + 1 },
    };

    for (const auto& row : rows)
    {
        ProtocolRun run;
        run.clockMs = row.clockAtStart;
        int busyLeft = row.busyPolls;

        run.reply = [&] (const Report& command, Report& out)
        {
            out = run.device.answer (command);

            if (command[1] == row.polled)
            {
                run.clockMs += row.msPerPoll;

                if (busyLeft != 0)
                {
                    out[1] = row.polled == CmdBlockStatus ? ReplyBusy1 : ReplyBusy2;
                    // Stops at -1, which stays non-zero and so means busy for ever, while a
                    // positive count runs down to 0 and lets the device's own answer through.
                    busyLeft = juce::jmax (-1, busyLeft - 1);
                }
            }

            return Exchanged::replied;
        };

        EXPECT_EQ (run.run (1000000), row.expected) << row.label;
        EXPECT_EQ (count (run.written(), row.polled), row.expectedPolls) << row.label;

        if (row.expected != Complete)
        {
            // Given up: the last command is the unanswered poll; the device is never told it is done.
            EXPECT_EQ (run.written().back()[1], row.polled) << row.label;
            EXPECT_EQ (count (run.written(), CmdFinish), 0) << row.label;
            EXPECT_EQ (run.session().updateFinished.load(), 0) << row.label;
        }
    }
}

TEST (UpdateProtocol, NothingToWriteIsAProtocolError)
{
    ProtocolRun::Shape shape;
    // Set before the run is built from the shape. The queries are still sent, but with all
    // sections empty the update must end there and not report success.
    shape.sizes[0] = shape.sizes[1] = shape.sizes[2] = 0;
    ProtocolRun run (shape);

    EXPECT_EQ (run.run(), ProtocolError);
    EXPECT_EQ (codesOf (run.written()), (std::vector<int> { CmdStatus, CmdVersion }));
}

TEST (UpdateProtocol, AResultFoundAtTheStartOfAPassEndsTheWorkerAndKeepsTheRemoval)
{
    for (const auto code : { (int) ImageCrcWrong, (int) ReplyTimeout, (int) DeviceRemoved })
    {
        ProtocolRun run;
        run.state() = code;

        EXPECT_FALSE (run.pass());
        // A pass expects to find no result in the state. One that is there becomes a
        // ProtocolError, except the removal, which has to stay visible as the true cause.
        EXPECT_EQ (run.state().load(), code == DeviceRemoved ? (int) DeviceRemoved : (int) ProtocolError);
        EXPECT_TRUE (run.written().empty());
    }
}
