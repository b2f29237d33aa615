// The simulated KELDAR BRIMO's side of the update protocol, through the exported functions only:
// its replies, the flash it keeps, how strictly it checks what it receives, and the faults,
// latency and records the tests of the program rely on.

#include "tests/simulator/DeviceExchange.h"
#include "tests/simulator/MessageWindow.h"
#include "tests/simulator/SimulatedDevices.h"

#include "device/HidLibrary.h"
#include "simulator/SimulatorControl.h"
#include "simulator/builders/ImageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace device_exchange;
using namespace simulated_devices;

namespace
{
    // Byte 1 and the error number of a reply, or -1 for none; what most cases compare.
    struct Answer
    {
        // The defaults equal noReply below, so a default-made Answer stands for silence; answerOf
        // depends on this when it returns {}.
        int code = -1, errorNumber = 0;

        // Both fields count, so an error reply with number 0 ("not yet" for Completion) differs
        // from one with number 5, although both have the code 0x81.
        bool operator== (const Answer& other) const    { return code == other.code && errorNumber == other.errorNumber; }
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace
    // as Answer. Without it a failed comparison would show the raw bytes of the struct.
    void PrintTo (const Answer& a, std::ostream* os)
    {
        // std::hex stays set on the stream, so std::dec has to come before the error number;
        // otherwise 16 would be printed as 10.
        if (a.code < 0)
            *os << "no reply";
        else
            *os << "0x" << std::hex << a.code << " error " << std::dec << a.errorNumber;
    }

    // Cuts a reply down to its code and, for 0x81 alone, the error number in byte 2. For other
    // codes byte 2 is dropped: a version reply with stamp 0x20240315 becomes { 0x82, 0 }, not {
    // 0x82, 0x20 }. Cases that care about the remaining bytes compare the whole Report instead.
    Answer answerOf (const std::optional<Report>& reply)
    {
        if (! reply.has_value())
            return {};

        return { (*reply)[1], (*reply)[1] == replyError ? (int) (*reply)[2] : 0 };
    }

    // refused (error 5) is what a breach of the protocol gets; unconfirmed (error 2) is what a
    // checksum gets when the block cannot be written. The case tables below copy these values, so
    // the constants must stay defined before them.
    const Answer noReply { -1, 0 }, ok { replyOk, 0 }, refused { replyError, 5 }, unconfirmed { replyError, 2 };

    // Reads through SIM_ReadFlash and expects the full length back. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value. After a short read the rest of the
    // vector stays 0, which isErased does not take for erased flash.
    std::vector<std::uint8_t> flashBytes (int address, int length)
    {
        std::vector<std::uint8_t> bytes ((size_t) length);
        EXPECT_EQ (SIM_ReadFlash (address, bytes.data(), length), length);
        return bytes;
    }

    // Erased flash reads as 0xFF. A length of 0 gives true, since all_of holds for an empty range;
    // BlockWriteTest relies on that for the block at address 0, which has nothing before it.
    bool isErased (int address, int length)
    {
        const auto bytes = flashBytes (address, length);
        return std::all_of (bytes.begin(), bytes.end(), [] (std::uint8_t b) { return b == 0xFF; });
    }

    //==============================================================================
    class KeldarBrimoModelTest : public ::testing::Test
    {
    protected:
        // The simulator's state is global to the process, so it is reset before the device is
        // added as well as after the test; no case then depends on which one ran before it.
        void SetUp() override
        {
            SIM_Reset();
            SIM_AddDevice (deviceNumber, supportedType);
        }

        void TearDown() override
        {
            SIM_Reset();
        }

        // Static, so that the lambdas in the tests can call it without capturing anything. It
        // keeps just the code and error number; use exchange where the target byte or the payload
        // matters.
        static Answer send (const Report& report, int length = 64)    { return answerOf (exchange (report, length)); }

        // One Prepare, sent to section 0 by default, opens the way for blocks in all three
        // sections; the block cases for sections 1 and 2 rely on it. A failed ASSERT leaves this
        // helper but not the test that called it.
        static void prepare (std::uint8_t target = targetSection0)
        {
            ASSERT_EQ (send (withRegion (command (target, cmdPrepare), 0x1D0000, 0x10000)), ok);
        }

        // A block checksummed and confirmed; returns its bytes.
        static std::vector<std::uint8_t> writeBlock (std::uint8_t target, std::uint32_t address, int length, std::uint32_t seed)
        {
            // Sends bytes with their true sum, so a confirmed block is the expected outcome, and
            // hands them back for comparison with the flash. BlockStatus is left to the caller:
            // the block is still awaiting its poll on return.
            const auto bytes = pseudoRandomBytes (length, seed);
            // Starting from -1 makes the check for 0 fail if sendBlock leaves the counter
            // untouched.
            int rejected = -1;
            EXPECT_EQ (answerOf (sendBlock (target, address, bytes, byteSum (bytes), &rejected)), ok);
            EXPECT_EQ (rejected, 0);
            return bytes;
        }
    };

    //==============================================================================
    struct SimpleCase
    {
        const char* label;
        Report command;
        // Byte 0 of the reply, which has to name the target the command was sent to.
        std::uint8_t expectedTarget;
    };

    // Makes GoogleTest show the label as the parameter instead of a dump of the struct's bytes.
    void PrintTo (const SimpleCase& c, std::ostream* os)    { *os << c.label; }

    // These tables are built during static initialisation, by calling command and withRegion from
    // another source file. Those builders must therefore not rely on namespace-scope objects that
    // need construction at run time, because the order between source files is not fixed.
    const SimpleCase simpleCases[] =
    {
        { "Status",                     command (targetDevice, cmdStatus), targetDevice },
        { "PrepareForSection0",         withRegion (command (targetSection0, cmdPrepare), 0x1D0000, 0x10000), targetSection0 },
        { "PrepareForSection1",         withRegion (command (targetSection1, cmdPrepare), 0x1D0000, 0x1000), targetSection1 },
        { "CompletionWithNothingToDo",  command (targetSection2, cmdCompletion), targetSection2 },
        { "Leave",                      command (targetDevice, cmdLeave), targetDevice },
    };

    // The fixture brings SetUp, TearDown and the helpers, the second base brings GetParam; TEST_P
    // needs both.
    class SimpleCommandTest : public KeldarBrimoModelTest,
                              public ::testing::WithParamInterface<SimpleCase> {};

    TEST_P (SimpleCommandTest, IsAnsweredOkForItsOwnTargetAndNothingElse)
    {
        const auto& c = GetParam();
        const auto reply = exchange (c.command);

        ASSERT_TRUE (reply.has_value());
        // A reply has the layout of a command, target then code then zeros, so the same builder
        // makes the expected one. Comparing all 64 bytes also proves that nothing is left over
        // after the code.
        auto expected = command (c.expectedTarget, replyOk);
        EXPECT_EQ (*reply, expected);
        EXPECT_FALSE (readReply().has_value()) << "one reply per command";
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
    }

    // The label becomes the end of the test's name, so labels must be unique within a table and
    // hold only letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, SimpleCommandTest, ::testing::ValuesIn (simpleCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    //==============================================================================
    struct VersionCase
    {
        const char* label;
        // When false the device keeps the version it has after a reset, and the two fields below
        // state what that version is.
        bool setVersion;
        std::array<unsigned char, 4> versionBytes;
        unsigned int stamp;
    };

    void PrintTo (const VersionCase& c, std::ostream* os)    { *os << c.label; }

    const VersionCase versionCases[] =
    {
        { "Default",        false, { '1', '.', '0', '2' },    0x20240315 },
        { "ChosenText",     true,  { '2', '.', '5', 'b' },    0x20251231 },
        { "ErasedText",     true,  { 0xFF, 0xFF, 0xFF, 0xFF }, 0x19991201 },
    };

    class VersionReplyTest : public KeldarBrimoModelTest,
                             public ::testing::WithParamInterface<VersionCase> {};

    TEST_P (VersionReplyTest, CarriesTheStampBigEndianAndTheTextRaw)
    {
        const auto& c = GetParam();

        // Skipped for "Default", so that case checks the values a freshly reset device reports.
        if (c.setVersion)
            SIM_SetDeviceVersion (c.versionBytes.data(), c.stamp);

        const auto reply = exchange (command (targetDevice, cmdVersion));
        ASSERT_TRUE (reply.has_value());

        auto expected = command (targetDevice, replyVersion);
        // The stamp goes out highest byte first, unlike the little-endian addresses and lengths of
        // the commands: 0x20240315 is expected as 0x20, 0x24, 0x03, 0x15 in bytes 2 to 5.
        expected[2] = (unsigned char) (c.stamp >> 24);
        expected[3] = (unsigned char) (c.stamp >> 16);
        expected[4] = (unsigned char) (c.stamp >> 8);
        expected[5] = (unsigned char) c.stamp;
        // The text fills bytes 7 to 10 and byte 6 stays 0 between it and the stamp. It is copied
        // as raw bytes, so four times 0xFF has to come through unchanged too.
        std::copy (c.versionBytes.begin(), c.versionBytes.end(), expected.begin() + 7);

        EXPECT_EQ (*reply, expected);
    }

    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, VersionReplyTest, ::testing::ValuesIn (versionCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (KeldarBrimoModelTest, StampCanChangeWithoutTheText)
    {
        // A null text changes the stamp alone, so "1.02" must still be there below.
        SIM_SetDeviceVersion (nullptr, 0x20010101);
        const auto reply = exchange (command (targetDevice, cmdVersion));

        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ ((*reply)[2], 0x20);
        // This byte shows that the stamp was replaced: it is 0x15 in the default stamp and 0x01 in
        // the new one. Byte 2 is 0x20 in both.
        EXPECT_EQ ((*reply)[5], 0x01);
        EXPECT_EQ (std::string (reply->begin() + 7, reply->begin() + 11), "1.02");
    }

    //==============================================================================
    struct BlockCase
    {
        const char* label;
        std::uint8_t target;
        std::uint32_t address;
        int length;
    };

    void PrintTo (const BlockCase& c, std::ostream* os)    { *os << c.label; }

    // Section 0 covers 0 to 0x8FFFF, section 1 0x90000 to 0x1CFFFF and section 2 0x1D0000 to
    // 0x1DFFFF. Three cases end exactly on a border: 0x080000 + 0x10000 = 0x90000, 0x1CFF84 + 124
    // = 0x1D0000 and 0x1DFFFF + 1 = 0x1E0000. 124 is twice 62, so there the last chunk is a full
    // one and still has to be announced.
    const BlockCase blockCases[] =
    {
        { "FullBlockAtTheStartOfSection0",  targetSection0, 0x000000, 0x20000 },
        { "ShortBlockEndingSection0",       targetSection0, 0x080000, 0x10000 },
        { "FullBlockInSection1",            targetSection1, 0x0B0000, 0x20000 },
        { "ShrunkSection2",                 targetSection2, 0x1D0000, 0x1000 },
        { "LastChunkOfExactly62",           targetSection1, 0x1CFF84, 124 },
        { "SingleByteAtTheSectionsEnd",     targetSection2, 0x1DFFFF, 1 },
    };

    class BlockWriteTest : public KeldarBrimoModelTest,
                           public ::testing::WithParamInterface<BlockCase> {};

    TEST_P (BlockWriteTest, ConfirmedBlockLandsInFlashAndNothingElseChanges)
    {
        const auto& c = GetParam();
        prepare();

        const auto bytes = writeBlock (c.target, c.address, c.length, 11);
        // No busy polls were set, so the first poll must already report the block as done.
        EXPECT_EQ (send (command (c.target, cmdBlockStatus)), (Answer { replyBlockDone, 0 }));

        EXPECT_EQ (flashBytes ((int) c.address, c.length), bytes);
        // This range, the block and the range in the next line together cover the whole flash, 0
        // to 0x1FFFFF, so a stray byte anywhere would be noticed.
        EXPECT_TRUE (isErased (0, (int) c.address));
        EXPECT_TRUE (isErased ((int) c.address + c.length, 0x200000 - (int) c.address - c.length));
        EXPECT_EQ (SIM_BlocksWritten(), 1);
        // The streamed message is evaluated only when the check fails, that is when there is at
        // least one violation; front() on an empty list would be undefined.
        EXPECT_EQ (SIM_ProtocolViolations(), 0) << violationTexts().front();
    }

    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, BlockWriteTest, ::testing::ValuesIn (blockCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    // The whole road of an update, in the order and with the blocks the program uses.
    TEST_F (KeldarBrimoModelTest, WholeUpdateWritesTheImagesSectionsToFlash)
    {
        // Each block should report busy twice before it is done, and Completion should say "not
        // yet" three times before it succeeds. The expected sequences and the poll count further
        // down follow from these two numbers.
        constexpr int busyPolls = 2, notYetPolls = 3;
        SIM_SetBusyPolls (busyPolls, notYetPolls);

        const auto image = ImageBuilder().withSeed (7).build();
        // This pointer is used up to the final comparison, so image has to remain a named local
        // that lives as long as the test.
        const auto* imageBytes = static_cast<const std::uint8_t*> (image.getData());

        struct Section { std::uint8_t target; int start, size; };
        // The sections follow each other without a gap: 0x90000, then 0x90000 + 0x140000 =
        // 0x1D0000, then 0x1D0000 + 0x10000 = 0x1E0000. That is why one comparison of the first
        // 0x1E0000 bytes covers everything sent.
        const Section sections[] = { { targetSection0, 0, 0x90000 }, { targetSection1, 0x90000, 0x140000 },
                                     { targetSection2, 0x1D0000, 0x10000 } };

        ASSERT_EQ (send (command (targetDevice, cmdStatus)), ok);
        ASSERT_EQ (answerOf (exchange (command (targetDevice, cmdVersion))).code, replyVersion);
        // One Prepare serves all three sections; it is not repeated between them.
        prepare (targetSection0);

        int blocks = 0, rejected = 0;

        for (const auto& section : sections)
        {
            // Blocks are at most 0x20000 long, which gives 5 for section 0, 10 for section 1 and 1
            // for section 2, the 16 expected at the end.
            for (int offset = 0; offset < section.size; offset += 0x20000)
            {
                const auto address = section.start + offset;
                // The last block of a section may be shorter: in section 0 the fifth starts at
                // 0x80000 and has 0x10000 bytes left. Without the minimum it would cross into
                // section 1 and be refused.
                const std::vector<std::uint8_t> block (imageBytes + address,
                                                       imageBytes + address + std::min (0x20000, section.size - offset));
                int blockRejected = 0;
                ASSERT_EQ (answerOf (sendBlock (section.target, (std::uint32_t) address, block, byteSum (block), &blockRejected)), ok);
                rejected += blockRejected;
                ++blocks;

                std::vector<int> statusCodes;

                // Polls until something other than a busy code comes. A missing reply gives -1 and
                // so also ends the loop; whether the sequence was right is judged by the
                // comparison after it.
                do
                    statusCodes.push_back (answerOf (exchange (command (section.target, cmdBlockStatus))).code);
                while (statusCodes.back() == replyBusy1 || statusCodes.back() == replyBusy2);

                // Two busy polls with alternating codes, then done: 0x83, 0x84, 0x85.
                EXPECT_EQ (statusCodes, (std::vector<int> { replyBusy1, replyBusy2, replyBlockDone })) << "block " << blocks;
            }
        }

        std::vector<Answer> completion;

        // "Not yet" is an error reply, so the loop goes on while errors come. The limit of 10 ends
        // it if the device never completes; notYetPolls + 1 = 4 requests should be enough.
        do
            completion.push_back (send (command (targetSection2, cmdCompletion)));
        while (completion.back().code == replyError && completion.size() < 10);

        EXPECT_EQ (completion, (std::vector<Answer> { { replyError, 0 }, { replyError, 0 }, { replyError, 0 }, ok }));
        // Finish is not answered even when it is right, so its arrival is checked through
        // SIM_FinishReceived below.
        EXPECT_EQ (send (command (targetDevice, cmdFinish)), noReply);

        EXPECT_EQ (rejected, 0);
        EXPECT_EQ (blocks, 16);
        EXPECT_EQ (SIM_BlocksWritten(), 16);
        EXPECT_EQ (SIM_FinishReceived(), 1);
        // Two busy replies and one done for each block: 16 * 3 = 48 polls.
        EXPECT_EQ (SIM_CommandCount (cmdBlockStatus), 16 * (busyPolls + 1));
        EXPECT_EQ (SIM_CommandCount (cmdChecksum), 16);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);

        const auto written = flashBytes (0, 0x1E0000);
        // The length comes from written, so the image has to hold at least 0x1E0000 bytes.
        EXPECT_TRUE (std::equal (written.begin(), written.end(), imageBytes)) << "the flash differs from the image";
        EXPECT_TRUE (isErased (0x1E0000, 0x20000)) << "the part of the image that is never sent";
    }

    //==============================================================================
    enum class ChecksumSpoil { none, sumOneTooHigh, lastChunkMissing, noBlock };

    struct ChecksumCase
    {
        const char* label;
        ChecksumSpoil spoil;
        Answer expected;
        // Violations by the time the checksum has been answered; the commands sent after that are
        // not included.
        int expectedViolations;
    };

    void PrintTo (const ChecksumCase& c, std::ostream* os)    { *os << c.label; }

    // The three failures get the same answer, error 2, and are told apart by the violations. A
    // wrong sum ends a sequence that was itself correct, so it counts none; a checksum for an
    // incomplete block or for no block breaks the order and counts one.
    const ChecksumCase checksumCases[] =
    {
        { "RightSum",           ChecksumSpoil::none,             ok,          0 },
        { "WrongSum",           ChecksumSpoil::sumOneTooHigh,    unconfirmed, 0 },
        { "BlockShortOfItsEnd", ChecksumSpoil::lastChunkMissing, unconfirmed, 1 },
        { "NoBlockBegun",       ChecksumSpoil::noBlock,          unconfirmed, 1 },
    };

    class ChecksumTest : public KeldarBrimoModelTest,
                         public ::testing::WithParamInterface<ChecksumCase> {};

    TEST_P (ChecksumTest, OnlyAWholeBlockWithItsOwnSumIsWritten)
    {
        const auto& c = GetParam();
        constexpr std::uint32_t address = 0x0A0000;
        // 200 bytes make three chunks of 62 and a last one of 14.
        constexpr int length = 200;
        const auto bytes = pseudoRandomBytes (length, 3);
        prepare();

        Answer answer;

        switch (c.spoil)
        {
            case ChecksumSpoil::none:
            case ChecksumSpoil::sumOneTooHigh:
                // Both cases send the whole block properly and differ only in the sum, true or one
                // too high. The count of rejected replies is not needed here, hence the null
                // pointer.
                answer = answerOf (sendBlock (targetSection1, address, bytes,
                                              byteSum (bytes) + (c.spoil == ChecksumSpoil::none ? 0 : 1), nullptr));
                break;

            case ChecksumSpoil::lastChunkMissing:
            {
                ASSERT_EQ (send (withRegion (command (targetSection1, cmdBeginBlock), address, length)), ok);

                // Sends the chunks at 0, 62 and 124 and stops at 186, because 186 + 62 is not
                // below 200; the last 14 bytes are withheld. Their length is not announced either,
                // so the checksum is the first command out of order and the violation count stays
                // at one.
                for (int offset = 0; offset + 62 < length; offset += 62)
                    ASSERT_EQ (send (withData (command (targetSection1, cmdData), bytes.data() + offset, 62)), ok);

                // The sum is the right one for all 200 bytes, so the refusal comes from the
                // missing chunk and not from the sum.
                answer = send (withValue (command (targetSection1, cmdChecksum), byteSum (bytes)));
                break;
            }

            case ChecksumSpoil::noBlock:
                // 0 is what no bytes at all add up to, so the missing block is the reason for the
                // refusal, not the number.
                answer = send (withValue (command (targetSection1, cmdChecksum), 0));
                break;
        }

        EXPECT_EQ (answer, c.expected);
        // Has to be checked before the BlockStatus further down, which is out of order after a
        // refusal and would itself count as a violation.
        EXPECT_EQ (SIM_ProtocolViolations(), c.expectedViolations);

        const bool written = c.expected == ok;
        EXPECT_EQ (SIM_BlocksWritten(), written ? 1 : 0);
        // The pseudo-random bytes are not all 0xFF, so "not erased" is enough to tell a written
        // block here; BlockWriteTest compares the contents.
        EXPECT_EQ (isErased ((int) address, length), ! written);

        // A refused block is gone: its status cannot be asked, but it can be begun again.
        if (! written)
        {
            EXPECT_EQ (send (command (targetSection1, cmdBlockStatus)), refused);
            // No second Prepare is needed: a refused checksum closes the block but leaves the
            // device prepared.
            EXPECT_EQ (send (withRegion (command (targetSection1, cmdBeginBlock), address, length)), ok);
        }
    }

    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, ChecksumTest, ::testing::ValuesIn (checksumCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    //==============================================================================
    TEST_F (KeldarBrimoModelTest, EveryWrittenBlockIsBusyTheSetNumberOfTimesAlternatingCodes)
    {
        SIM_SetBusyPolls (3, 0);
        prepare();

        // The second block shows that the busy count starts again for each block instead of being
        // used up by the first.
        for (int block = 0; block < 2; ++block)
        {
            writeBlock (targetSection0, (std::uint32_t) (block * 0x100), 0x100, (std::uint32_t) block);

            std::vector<int> codes;

            // A fixed number of polls, three busy and one done, so a device that finished too
            // early or too late would give a different list.
            for (int poll = 0; poll < 4; ++poll)
                codes.push_back (answerOf (exchange (command (targetSection0, cmdBlockStatus))).code);

            EXPECT_EQ (codes, (std::vector<int> { replyBusy1, replyBusy2, replyBusy1, replyBlockDone })) << "block " << block;
        }

        // Must come before the extra poll in the next line, which asks about a block that is no
        // longer awaited and so is a violation.
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
        EXPECT_EQ (send (command (targetSection0, cmdBlockStatus)), refused) << "nothing is awaited after 0x85";
    }

    TEST_F (KeldarBrimoModelTest, CompletionIsNotYetTheSetNumberOfTimesCountedAgainFromEachPrepare)
    {
        SIM_SetBusyPolls (0, 2);

        // Asks for completion a fixed number of times and keeps the answers in order, so each
        // expected list shows exactly where "not yet" turns into ok.
        const auto poll = [] (int times)
        {
            std::vector<Answer> answers;

            for (int i = 0; i < times; ++i)
                answers.push_back (send (command (targetSection2, cmdCompletion)));

            return answers;
        };

        // Error number 0 marks a legitimate "ask again"; refused has error 5 and would mean a
        // violation.
        const Answer notYet { replyError, 0 };
        // Two "not yet" answers, then ok, and the fourth request shows that it stays ok when asked
        // again.
        EXPECT_EQ (poll (4), (std::vector<Answer> { notYet, notYet, ok, ok }));

        // Starts the count afresh: without it the next request would be answered ok at once, like
        // the last one above.
        prepare();
        EXPECT_EQ (poll (3), (std::vector<Answer> { notYet, notYet, ok }));
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
    }

    //==============================================================================
    // What comes before the wrong command; none of it breaks the protocol.
    enum class Before
    {
        nothing,
        prepared,
        blockOf124Begun,        // at 0x000000 for section 0
        blockOf62Begun,
        lastTwoAnnounced,       // block of 64: 62 sent, last length 2 announced
        blockComplete           // block of 124 wholly sent
    };

    struct ViolationCase
    {
        const char* label;
        Before before;
        Report command;
        // The number of bytes handed to HID_Write; 64 except in the case about a short report.
        int length;
        // refused in most cases. An unknown target or command code gets no reply at all, and
        // neither does a wrong Finish, which is not answered when it is right either.
        Answer expected;
        // Searched for inside the text, so the wording around it may change without breaking the
        // case.
        const char* described;  // a part of the description
    };

    void PrintTo (const ViolationCase& c, std::ostream* os)    { *os << c.label; }

    // Takes the report by value, so calls can be nested around the other builders. The index is
    // not checked and has to be 0 to 63.
    Report withByte (Report report, int index, std::uint8_t value)
    {
        report[(size_t) index] = value;
        return report;
    }

    // The elements not listed are 0. At 62 bytes this is one full chunk, the most withData
    // accepts.
    const std::uint8_t someData[62] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };

    // Each case must break exactly one rule, since the test expects exactly one violation.
    // BlockCrossingItsSection ends at 0x080000 + 0x20000 = 0xA0000, past section 0's end at
    // 0x90000. PrepareBeyondTheFlash ends at 0x1F0000 + 0x20000 = 0x210000, past 0x200000.
    // LastChunkNotAnnounced has a block of 62, so its first chunk is also its last and needs a
    // LastLength before it.
    const ViolationCase violationCases[] =
    {
        { "StatusToASection",            Before::nothing, command (targetSection0, cmdStatus), 64, refused, "0xF0" },
        { "VersionWithATrailingByte",    Before::nothing, withByte (command (targetDevice, cmdVersion), 63, 1), 64, refused, "nonzero" },
        { "ShortReport",                 Before::nothing, command (targetDevice, cmdStatus), 10, refused, "10 bytes" },
        { "UnknownCommandCode",          Before::nothing, command (targetDevice, 0x0B), 64, noReply, "unknown command" },
        { "UnknownTarget",               Before::nothing, command (0xF3, cmdStatus), 64, noReply, "unknown target" },
        { "PrepareWithoutTheFF",         Before::nothing, withByte (withRegion (command (targetSection0, cmdPrepare), 0x1D0000, 0x10000), 6, 0), 64, refused, "byte 6" },
        { "PrepareToTheWholeDevice",     Before::nothing, withRegion (command (targetDevice, cmdPrepare), 0x1D0000, 0x10000), 64, refused, "section's target" },
        { "PrepareBeyondTheFlash",       Before::nothing, withRegion (command (targetSection0, cmdPrepare), 0x1F0000, 0x20000), 64, refused, "outside the flash" },
        { "BlockBeforePrepare",          Before::nothing, withRegion (command (targetSection0, cmdBeginBlock), 0, 0x20000), 64, refused, "before Prepare" },
        { "BlockCrossingItsSection",     Before::prepared, withRegion (command (targetSection0, cmdBeginBlock), 0x080000, 0x20000), 64, refused, "crosses" },
        { "BlockInAnotherSection",       Before::prepared, withRegion (command (targetSection1, cmdBeginBlock), 0, 0x100), 64, refused, "address outside" },
        { "BlockTooLong",                Before::prepared, withRegion (command (targetSection1, cmdBeginBlock), 0x90000, 0x20001), 64, refused, "outside 1..0x20000" },
        { "BlockOfNothing",              Before::prepared, withRegion (command (targetSection1, cmdBeginBlock), 0x90000, 0), 64, refused, "outside 1..0x20000" },
        { "BlockWithATrailingByte",      Before::prepared, withByte (withRegion (command (targetSection1, cmdBeginBlock), 0x90000, 16), 11, 1), 64, refused, "nonzero" },
        { "BlockOverAnOpenBlock",        Before::blockOf124Begun, withRegion (command (targetSection0, cmdBeginBlock), 0, 124), 64, refused, "last one was checked" },
        { "DataWithoutABlock",           Before::prepared, withData (command (targetSection0, cmdData), someData, 62), 64, refused, "without a block" },
        { "DataForAnotherSection",       Before::blockOf124Begun, withData (command (targetSection1, cmdData), someData, 62), 64, refused, "another section" },
        { "LastLengthZero",              Before::blockOf124Begun, withValue (command (targetSection0, cmdLastLength), 0), 64, refused, "outside 1..62" },
        { "LastLength63",                Before::blockOf124Begun, withValue (command (targetSection0, cmdLastLength), 63), 64, refused, "outside 1..62" },
        { "LastLengthNotWhatRemains",    Before::blockOf124Begun, withValue (command (targetSection0, cmdLastLength), 10), 64, refused, "124 bytes remain" },
        { "LastChunkNotAnnounced",       Before::blockOf62Begun, withData (command (targetSection0, cmdData), someData, 62), 64, refused, "not announced" },
        { "BytesAfterTheAnnouncedChunk", Before::lastTwoAnnounced, withData (command (targetSection0, cmdData), someData, 3), 64, refused, "after the announced" },
        { "DataPastTheBlocksEnd",        Before::blockComplete, withData (command (targetSection0, cmdData), someData, 62), 64, refused, "past the end" },
        { "ChecksumWithATrailingByte",   Before::blockComplete, withByte (command (targetSection0, cmdChecksum), 6, 1), 64, refused, "after the sum" },
        { "BlockStatusWithNoBlock",      Before::prepared, command (targetSection0, cmdBlockStatus), 64, refused, "without a written block" },
        { "CompletionToAnotherTarget",   Before::nothing, command (targetSection0, cmdCompletion), 64, refused, "0xF7" },
        { "CompletionDuringABlock",      Before::blockOf124Begun, command (targetSection2, cmdCompletion), 64, refused, "before the last block" },
        { "FinishToASection",            Before::nothing, command (targetSection0, cmdFinish), 64, noReply, "0xF0" },
        { "LeaveWithATrailingByte",      Before::nothing, withByte (command (targetDevice, cmdLeave), 2, 9), 64, refused, "nonzero" },
    };

    class ViolationTest : public KeldarBrimoModelTest,
                          public ::testing::WithParamInterface<ViolationCase>
    {
    protected:
        // Brings the device to the stage a case starts from, through valid commands alone.
        // Whenever a block is begun, it is in section 0 at address 0, which the table's commands
        // count on.
        static void setUpBefore (Before before)
        {
            // Returns before Prepare, because BlockBeforePrepare needs a device that has not seen
            // one.
            if (before == Before::nothing)
                return;

            prepare();

            // A failed ASSERT leaves just this lambda, so the steps after it would still run; the
            // test's own check for zero violations follows the setup.
            const auto begin = [] (int length)
            {
                ASSERT_EQ (send (withRegion (command (targetSection0, cmdBeginBlock), 0, (std::uint32_t) length)), ok);
            };

            switch (before)
            {
                case Before::blockOf124Begun:   begin (124); break;
                case Before::blockOf62Begun:    begin (62); break;

                case Before::lastTwoAnnounced:
                    begin (64);
                    ASSERT_EQ (send (withData (command (targetSection0, cmdData), someData, 62)), ok);
                    // After 62 of 64 bytes, 2 remain, and the announcement has to match that. The
                    // case then sends a third nonzero byte behind them.
                    ASSERT_EQ (send (withValue (command (targetSection0, cmdLastLength), 2)), ok);
                    break;

                case Before::blockComplete:
                    begin (124);
                    ASSERT_EQ (send (withData (command (targetSection0, cmdData), someData, 62)), ok);
                    // The second chunk is a full 62 bytes but also the last, so it must be
                    // announced like a short one. No checksum follows: the block is complete but
                    // still open.
                    ASSERT_EQ (send (withValue (command (targetSection0, cmdLastLength), 62)), ok);
                    ASSERT_EQ (send (withData (command (targetSection0, cmdData), someData, 62)), ok);
                    break;

                // nothing has already returned above; it is listed so that the switch names each
                // value of the enum.
                case Before::nothing:
                case Before::prepared:
                    break;
            }
        }
    };

    TEST_P (ViolationTest, IsCountedDescribedAndNotActedOn)
    {
        const auto& c = GetParam();
        setUpBefore (c.before);
        ASSERT_EQ (SIM_ProtocolViolations(), 0) << "the setting up itself is right";

        // Uses exchange and not send, because byte 0 of the reply is needed below and an Answer
        // does not keep it.
        const auto reply = exchange (c.command, c.length);
        EXPECT_EQ (answerOf (reply), c.expected);

        if (reply.has_value())
        {
            EXPECT_EQ ((*reply)[0], c.command[0]) << "a refusal still names the command's target";
        }

        EXPECT_EQ (SIM_ProtocolViolations(), 1);
        const auto texts = violationTexts();
        ASSERT_EQ (texts.size(), 1u);
        // The comparison is made in the text kept by the simulator, so the case proves that the
        // intended rule was the one reported and not another that gives the same reply.
        EXPECT_NE (texts[0].find (c.described), std::string::npos) << texts[0];

        EXPECT_EQ (SIM_BlocksWritten(), 0);
        EXPECT_EQ (SIM_FinishReceived(), 0);
        // Covers the whole flash, so a refused command may not have written even outside the
        // section it named.
        EXPECT_TRUE (isErased (0, 0x200000));
    }

    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, ViolationTest, ::testing::ValuesIn (violationCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (KeldarBrimoModelTest, AllViolationsAreCountedButOnlyTheFirstFewDescribed)
    {
        // Targets 0x00 to 0x13 are all unknown, so each report is one violation. The replies are
        // not looked at.
        for (int i = 0; i < 20; ++i)
            send (command ((std::uint8_t) i, cmdStatus));

        EXPECT_EQ (SIM_ProtocolViolations(), 20);

        const auto texts = violationTexts();
        // 16 of the 20 are described. Text 0 names report 1 and text 15 report 16, so the first
        // ones are kept and not the latest.
        ASSERT_EQ (texts.size(), 16u);
        EXPECT_EQ (texts[0], "report 1, Status (0x00) to 0x00: unknown target");
        EXPECT_NE (texts[15].find ("report 16,"), std::string::npos) << texts[15];

        // Filled with a character other than the terminator, so the string below can end correctly
        // only if SIM_GetViolation writes the terminator itself.
        char small[5] = { 'x', 'x', 'x', 'x', 'x' };
        // The return value is the full length of the text, not the number of characters copied: 5
        // bytes hold "repo" and the terminator.
        EXPECT_EQ (SIM_GetViolation (0, small, (int) sizeof (small)), (int) texts[0].size());
        EXPECT_EQ (std::string (small), "repo") << "cut to fit, and ended";
        // With no buffer the call just reports the length, so a caller can ask for the size first.
        // An index outside the list gives -1, as the next line shows.
        EXPECT_EQ (SIM_GetViolation (0, nullptr, 0), (int) texts[0].size());
        EXPECT_EQ (SIM_GetViolation (-1, small, (int) sizeof (small)), -1);
    }

    //==============================================================================
    struct FaultCase
    {
        const char* label;
        // What value means depends on the kind: an error number, a target or a reply code in this
        // table, and unused for NO_REPLY.
        int kind, value;
        bool expectReply;
        // Read only when a reply is expected; NoReply leaves them 0.
        std::uint8_t expectedTarget, expectedCode, expectedByte2;
    };

    void PrintTo (const FaultCase& c, std::ostream* os)    { *os << c.label; }

    // The faulted command goes to 0xF0. Value 0 for OTHER_TARGET lets the simulator choose the
    // target, and the case expects section 0's. An unlisted error number such as 0x7E has to be
    // passed on unchanged in byte 2.
    const FaultCase faultCases[] =
    {
        { "NoReply",                SIM_FAULT_NO_REPLY,     0,    false, 0, 0, 0 },
        { "ErrorNumber3",           SIM_FAULT_ERROR,        3,    true,  targetDevice, replyError, 3 },
        { "ErrorNumberUnknown",     SIM_FAULT_ERROR,        0x7E, true,  targetDevice, replyError, 0x7E },
        { "ChosenOtherTarget",      SIM_FAULT_OTHER_TARGET, 0xF7, true,  targetSection2, replyOk, 0 },
        { "AnyOtherTarget",         SIM_FAULT_OTHER_TARGET, 0,    true,  targetSection0, replyOk, 0 },
        { "OtherCode",              SIM_FAULT_CODE,         0x85, true,  targetDevice, replyBlockDone, 0 },
    };

    class FaultTest : public KeldarBrimoModelTest,
                      public ::testing::WithParamInterface<FaultCase> {};

    TEST_P (FaultTest, SpoilsOnlyTheChosenOccurrenceOfItsCommand)
    {
        const auto& c = GetParam();
        // The 2 picks the second Status since the reset. A nonzero return means that the fault was
        // accepted.
        ASSERT_NE (SIM_SetFault (cmdStatus, 2, c.kind, c.value), 0);

        const auto status = command (targetDevice, cmdStatus);
        const auto normal = command (targetDevice, replyOk);

        EXPECT_EQ (exchange (status), normal) << "the first Status is not faulted";
        // If all reports shared one count, this Version would be the second and the fault would
        // miss the Status after it.
        EXPECT_EQ (answerOf (exchange (command (targetDevice, cmdVersion))).code, replyVersion) << "other codes count apart";

        const auto faulted = exchange (status);
        ASSERT_EQ (faulted.has_value(), c.expectReply);

        if (c.expectReply)
        {
            auto expected = command (c.expectedTarget, c.expectedCode);
            expected[2] = c.expectedByte2;
            // The whole report is compared, so the fault may change nothing beyond the target, the
            // code and byte 2.
            EXPECT_EQ (*faulted, expected);
        }

        EXPECT_EQ (exchange (status), normal) << "the third Status is not faulted";
        // A fault spoils the answer and not the command, so correct commands still count no
        // violations.
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
    }

    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, FaultTest, ::testing::ValuesIn (faultCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (KeldarBrimoModelTest, FaultedCommandsAreStillActedOn)
    {
        // Every chunk is answered with an error, yet the block arrives whole and is written.
        ASSERT_NE (SIM_SetFault (cmdData, 0, SIM_FAULT_ERROR, 4), 0);
        // Drops the one reply that would confirm the block, although the block is written; the
        // flash is checked below to prove it.
        ASSERT_NE (SIM_SetFault (cmdChecksum, 1, SIM_FAULT_NO_REPLY, 0), 0);
        prepare();

        // 300 bytes are four chunks of 62 and one of 52, hence the 5 rejected replies expected
        // below.
        const auto bytes = pseudoRandomBytes (300, 9);
        int rejected = 0;
        EXPECT_EQ (answerOf (sendBlock (targetSection0, 0x100, bytes, byteSum (bytes), &rejected)), noReply);
        EXPECT_EQ (rejected, 5) << "every Data chunk; the BeginBlock and LastLength replies are untouched";
        EXPECT_EQ (flashBytes (0x100, 300), bytes);
        EXPECT_EQ (SIM_BlocksWritten(), 1);
    }

    TEST_F (KeldarBrimoModelTest, AFaultForOneOccurrenceBeatsOneForEvery)
    {
        // Occurrence 0 means all of them; a positive number picks one and takes precedence over
        // it.
        ASSERT_NE (SIM_SetFault (cmdStatus, 0, SIM_FAULT_CODE, 0x84), 0);
        ASSERT_NE (SIM_SetFault (cmdStatus, 2, SIM_FAULT_NO_REPLY, 0), 0);
        ASSERT_NE (SIM_SetFault (cmdStatus, 3, SIM_FAULT_ERROR, 1), 0);
        ASSERT_NE (SIM_SetFault (cmdStatus, 3, SIM_FAULT_ERROR, 2), 0) << "replaces the one before";

        std::vector<Answer> answers;

        for (int i = 0; i < 4; ++i)
            answers.push_back (send (command (targetDevice, cmdStatus)));

        // The first and fourth Status fall to the general fault and get 0x84, the second gets no
        // reply, and the third gets error 2 because the later fault for the same occurrence
        // replaced error 1.
        EXPECT_EQ (answers, (std::vector<Answer> { { replyBusy2, 0 }, noReply, { replyError, 2 }, { replyBusy2, 0 } }));

        SIM_ClearFaults();
        EXPECT_EQ (send (command (targetDevice, cmdStatus)), ok);
    }

    TEST_F (KeldarBrimoModelTest, ErrorFaultOnTheVersionLeavesNoVersionBehind)
    {
        ASSERT_NE (SIM_SetFault (cmdVersion, 1, SIM_FAULT_ERROR, 1), 0);
        auto expected = command (targetDevice, replyError);
        expected[2] = 1;
        // Comparing the whole report shows that neither the stamp nor the text is left in the
        // bytes after the error number.
        EXPECT_EQ (exchange (command (targetDevice, cmdVersion)), expected);
    }

    TEST_F (KeldarBrimoModelTest, ImpossibleFaultsAreRefused)
    {
        // Command codes run from 0 to 255, so -1 and 256 are the nearest values outside.
        EXPECT_EQ (SIM_SetFault (-1, 1, SIM_FAULT_ERROR, 1), 0);
        EXPECT_EQ (SIM_SetFault (256, 1, SIM_FAULT_ERROR, 1), 0);
        EXPECT_EQ (SIM_SetFault (cmdStatus, -1, SIM_FAULT_ERROR, 1), 0);
        EXPECT_EQ (SIM_SetFault (cmdStatus, 1, 0, 1), 0);
        // Takes SIM_FAULT_LATE for the highest kind; a new kind numbered after it would have to
        // take its place here.
        EXPECT_EQ (SIM_SetFault (cmdStatus, 1, SIM_FAULT_LATE + 1, 1), 0);

        for (const auto delayed : { SIM_FAULT_REMOVE_AFTER, SIM_FAULT_LATE })
        {
            EXPECT_EQ (SIM_SetFault (cmdStatus, 1, delayed, -1), 0);
            // One above the longest delay allowed: 600000 itself is accepted, as the late reply
            // test further down needs.
            EXPECT_EQ (SIM_SetFault (cmdStatus, 1, delayed, 600001), 0);
        }

        // Shows that none of the refused calls left a fault in force for the first Status.
        EXPECT_EQ (send (command (targetDevice, cmdStatus)), ok);
    }

    //==============================================================================
    class DeviceWithWindowTest : public KeldarBrimoModelTest
    {
    protected:
        // Adds the notifications of the HID library to the basic fixture. The base goes first, so
        // the device is already there when the library starts, and the callback is set before
        // HID_Start so that no message goes astray.
        void SetUp() override
        {
            KeldarBrimoModelTest::SetUp();
            HID_Initialize (GetModuleHandleA (nullptr));
            HID_SetCallback (window.getHandle(), inputMessage, arrivalMessage, removalMessage);
            HID_Start();
        }

        // Undoes SetUp in reverse. The window is detached from the library here, before the
        // fixture is destroyed and the member with it.
        void TearDown() override
        {
            HID_Stop();
            HID_SetCallback (nullptr, 0, 0, 0);
            HID_Finalize();
            KeldarBrimoModelTest::TearDown();
        }

        MessageWindow window;
    };

    TEST_F (DeviceWithWindowTest, RemovalFaultUnplugsTheDeviceInsteadOfAnswering)
    {
        ASSERT_NE (SIM_SetFault (cmdBlockStatus, 1, SIM_FAULT_REMOVE, 0), 0);
        prepare();
        writeBlock (targetSection0, 0, 100, 1);
        // Throws away the messages from the replies to prepare and writeBlock, so that the list
        // checked below starts with the faulted command.
        window.takeMessages();

        const auto blockStatus = command (targetSection0, cmdBlockStatus);
        // Written directly and not through exchange, because the result of the write is checked
        // here apart from the reply: it succeeds although no answer comes.
        EXPECT_NE (HID_Write (deviceNumber, blockStatus.data(), 64), 0) << "the report reached the device";
        EXPECT_FALSE (readReply().has_value());

        EXPECT_EQ (window.takeMessages(), (std::vector<MessageWindow::Message> { { removalMessage, (WPARAM) deviceNumber } }));

        int numbers[128] = {};
        // The device is gone from the enumeration too, not merely silent.
        EXPECT_EQ (HID_EnumHIDno (numbers), 0);
        EXPECT_EQ (HID_Write (deviceNumber, blockStatus.data(), 64), 0) << "nothing reaches a removed device";
    }

    // Faults that change what reaches the program rather than what the reply says: the second
    // Status is faulted, the first and third are not.
    struct DeliveryFaultCase
    {
        const char* label;
        int kind, value;
        bool writeSucceeds;
        int repliesToTheFaulted;
        // In the order they are posted; one input message for each reply, so a repeated answer
        // brings two.
        std::vector<MessageWindow::Message> messages;   // after the faulted Status
        bool presentAfterwards;
        int statusCount;                                // as the device counts them, all three sent
    };

    void PrintTo (const DeliveryFaultCase& c, std::ostream* os)    { *os << c.label; }

    // The status counts follow from who receives what. With REPEAT all three reports arrive. With
    // WRITE_FAILS the second never reaches the device, leaving the first and third. With
    // REMOVE_AFTER the first two arrive and the third is not sent, because the device is gone.
    const DeliveryFaultCase deliveryFaultCases[] =
    {
        { "RepeatSendsTheAnswerTwice", SIM_FAULT_REPEAT, 0, true, 2,
          { { inputMessage, (WPARAM) deviceNumber }, { inputMessage, (WPARAM) deviceNumber } }, true, 3 },
        { "FailedWriteReachesNothing", SIM_FAULT_WRITE_FAILS, 0, false, 0, {}, true, 2 },
        { "RemovalAfterTheAnswer", SIM_FAULT_REMOVE_AFTER, 300, true, 1,
          { { inputMessage, (WPARAM) deviceNumber }, { removalMessage, (WPARAM) deviceNumber } }, false, 2 },
    };

    class DeliveryFaultTest : public DeviceWithWindowTest,
                              public ::testing::WithParamInterface<DeliveryFaultCase> {};

    TEST_P (DeliveryFaultTest, ChangesOnlyWhatReachesTheProgram)
    {
        const auto& c = GetParam();
        ASSERT_NE (SIM_SetFault (cmdStatus, 2, c.kind, c.value), 0);

        const auto status = command (targetDevice, cmdStatus);
        const auto okReply = command (targetDevice, replyOk);

        EXPECT_EQ (exchange (status), okReply) << "the first Status is not faulted";
        // Drops the message of the first reply, so that the list compared later belongs to the
        // faulted Status alone.
        window.takeMessages();
        // Only the increase is compared, as the first Status has already been recorded.
        const auto recordedBefore = SIM_WrittenCount();

        EXPECT_EQ (HID_Write (deviceNumber, status.data(), 64) != 0, c.writeSucceeds);
        EXPECT_EQ (SIM_WrittenCount(), recordedBefore + (c.writeSucceeds ? 1 : 0)) << "only a report that went out is recorded";

        // Without latency the answers are readable at once; a removal comes well after them.
        for (int i = 0; i < c.repliesToTheFaulted; ++i)
            EXPECT_EQ (readReply(), okReply) << "reply " << i;

        // Shows that there is no further reply beyond the expected ones, for instance no third
        // after REPEAT.
        EXPECT_FALSE (readReply().has_value());
        // Must come before the enumeration: for RemovalAfterTheAnswer the removal is due later
        // than the reply, and the device has to be gone by the time it is looked for.
        EXPECT_EQ (window.takeMessages(), c.messages);

        int numbers[128] = {};
        EXPECT_EQ (HID_EnumHIDno (numbers) == 1, c.presentAfterwards);

        if (c.presentAfterwards)
        {
            EXPECT_EQ (exchange (status), okReply) << "the third Status is not faulted";
        }

        EXPECT_EQ (SIM_CommandCount (cmdStatus), c.statusCount);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
    }

    INSTANTIATE_TEST_SUITE_P (KeldarBrimoModel, DeliveryFaultTest, ::testing::ValuesIn (deliveryFaultCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (DeviceWithWindowTest, ReplyIsNotThereBeforeItsLatency)
    {
        // Ten minutes, far longer than the test runs, so the reply cannot become due by chance and
        // nothing has to wait for it.
        SIM_SetReplyLatency (600000);
        const auto status = command (targetDevice, cmdStatus);
        ASSERT_NE (HID_Write (deviceNumber, status.data(), 64), 0);

        EXPECT_FALSE (readReply().has_value());
        EXPECT_EQ (SIM_WaitPosted (0), 0) << "the reply is still due";
        // Looks without waiting for messages that are still due; the reply would not come for ten
        // minutes.
        EXPECT_TRUE (window.takeMessagesArrivedSoFar().empty());
    }

    // Only the faulted answer is late, by its own delay on top of the latency: the commands
    // before and after it are answered at once, and the late one comes in when its time is up.
    TEST_F (DeviceWithWindowTest, ALateReplyIsLateAloneAndComesWhenItsTimeIsUp)
    {
        ASSERT_NE (SIM_SetFault (cmdVersion, 1, SIM_FAULT_LATE, 50), 0);
        ASSERT_NE (SIM_SetFault (cmdStatus, 2, SIM_FAULT_LATE, 600000), 0);
        const auto status = command (targetDevice, cmdStatus);
        const auto okReply = command (targetDevice, replyOk);

        const auto version = command (targetDevice, cmdVersion);
        ASSERT_NE (HID_Write (deviceNumber, version.data(), 64), 0);
        // Read before the delay is over, so there is nothing yet. The input message taken in the
        // next line marks the point from which the reply can be read.
        EXPECT_FALSE (readReply().has_value()) << "50 ms late";
        EXPECT_EQ (window.takeMessages(), (std::vector<MessageWindow::Message> { { inputMessage, (WPARAM) deviceNumber } }));
        EXPECT_EQ (answerOf (readReply()).code, replyVersion);

        EXPECT_EQ (exchange (status), okReply) << "the first Status is not faulted";
        ASSERT_NE (HID_Write (deviceNumber, status.data(), 64), 0);
        EXPECT_FALSE (readReply().has_value()) << "ten minutes late";
        EXPECT_EQ (SIM_WaitPosted (0), 0) << "the late reply is still due";
        // This reply overtakes the late one of the second Status, so replies need not come in the
        // order of their commands when one is delayed.
        EXPECT_EQ (exchange (status), okReply) << "the third Status is answered at once";
        // Both Status replies have the same bytes and could not be told apart, so this empty read
        // is what shows that just one of them has come.
        EXPECT_FALSE (readReply().has_value()) << "the late one is still on its way";
    }

    TEST_F (DeviceWithWindowTest, RepliesWithLatencyArriveAnnouncedAndInOrder)
    {
        SIM_SetReplyLatency (5);
        // Messages may have been posted before this point, so the check at the end looks at the
        // increase.
        const auto postedBefore = SIM_PostedCount();

        // Both commands go out before any reply is read, so two replies are on their way at the
        // same time; the different codes show below that their order is kept.
        for (const auto code : { cmdStatus, cmdVersion })
        {
            const auto report = command (targetDevice, code);
            ASSERT_NE (HID_Write (deviceNumber, report.data(), 64), 0);
        }

        EXPECT_EQ (window.takeMessages(), (std::vector<MessageWindow::Message> { { inputMessage, (WPARAM) deviceNumber },
                                                                                 { inputMessage, (WPARAM) deviceNumber } }));
        EXPECT_EQ (answerOf (readReply()).code, replyOk);
        EXPECT_EQ (answerOf (readReply()).code, replyVersion);
        EXPECT_EQ (SIM_PostedCount(), postedBefore + 2) << "every message the library posted is counted";
    }

    //==============================================================================
    TEST_F (KeldarBrimoModelTest, CommandsAreCountedByCodeWhateverTheyHold)
    {
        send (command (targetDevice, cmdStatus));
        send (command (targetDevice, cmdStatus));
        // A Status to the wrong target is a violation but still counts under its code, hence 3 and
        // not 2. The unknown code 0x0B sent to an unknown target is counted as well.
        send (command (targetSection0, cmdStatus));
        send (command (0x12, 0x0B));
        send (command (targetDevice, cmdFinish));
        send (command (targetDevice, cmdFinish));

        EXPECT_EQ (SIM_CommandCount (cmdStatus), 3);
        EXPECT_EQ (SIM_CommandCount (0x0B), 1);
        EXPECT_EQ (SIM_CommandCount (cmdFinish), 2);
        EXPECT_EQ (SIM_CommandCount (cmdVersion), 0);
        // Codes outside 0 to 255 give 0 and are not an error.
        EXPECT_EQ (SIM_CommandCount (-1), 0);
        EXPECT_EQ (SIM_CommandCount (256), 0);
        EXPECT_EQ (SIM_FinishReceived(), 2);
    }

    TEST_F (KeldarBrimoModelTest, ReadFlashStaysInsideTheFlash)
    {
        // Filled with 0x11 so that untouched bytes can be told from erased flash, which reads
        // 0xFF.
        std::vector<std::uint8_t> buffer (16, 0x11);

        // 0x1FFFF8 is 8 bytes before the end at 0x200000, so 8 of the 16 bytes are copied and the
        // return value says so. A start at the end or below 0, or a null buffer, gives 0.
        EXPECT_EQ (SIM_ReadFlash (0x1FFFF8, buffer.data(), 16), 8);
        EXPECT_EQ (buffer[7], 0xFF);
        EXPECT_EQ (buffer[8], 0x11) << "nothing past the flash is copied";
        EXPECT_EQ (SIM_ReadFlash (0x200000, buffer.data(), 16), 0);
        EXPECT_EQ (SIM_ReadFlash (-1, buffer.data(), 16), 0);
        EXPECT_EQ (SIM_ReadFlash (0, nullptr, 16), 0);
    }

    TEST_F (KeldarBrimoModelTest, ResetBringsBackTheFactoryDevice)
    {
        // The lines up to the reset change each kind of state checked afterwards: version, busy
        // polls, faults, Prepare, flash, violations and latency. A setting added to the simulator
        // that a reset should undo belongs here as well.
        const unsigned char version[4] = { '9', '.', '9', '9' };
        SIM_SetDeviceVersion (version, 0x20000101);
        SIM_SetBusyPolls (4, 4);
        SIM_SetFault (cmdStatus, 0, SIM_FAULT_NO_REPLY, 0);
        prepare();
        writeBlock (targetSection0, 0, 62, 5);
        send (command (0x00, cmdStatus));
        // Set last, because prepare and writeBlock above expect their replies at once.
        SIM_SetReplyLatency (600000);

        SIM_Reset();
        SIM_AddDevice (deviceNumber, supportedType);

        // The counts are read before any new command is sent, as the Status below would raise its
        // own count again.
        EXPECT_EQ (SIM_BlocksWritten(), 0);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
        EXPECT_EQ (SIM_CommandCount (cmdStatus), 0);
        EXPECT_TRUE (isErased (0, 0x200000));

        EXPECT_EQ (send (command (targetDevice, cmdStatus)), ok) << "no fault, no latency";
        const auto reply = exchange (command (targetDevice, cmdVersion));
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (std::string (reply->begin() + 7, reply->begin() + 11), "1.02");
        // The third digit pair of the default stamp 0x20240315; the stamp set above, 0x20000101,
        // would give 0x01.
        EXPECT_EQ ((*reply)[4], 0x03);

        EXPECT_EQ (send (withRegion (command (targetSection0, cmdBeginBlock), 0, 62)), refused) << "no Prepare survives a reset";
        // Before the reset four "not yet" replies were due, so an immediate ok shows that this
        // setting is gone as well.
        EXPECT_EQ (send (command (targetSection2, cmdCompletion)), ok) << "no unfinished replies";
    }
}
