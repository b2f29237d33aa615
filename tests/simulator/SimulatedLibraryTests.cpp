// The simulated device library through its exported functions: reads and writes as the device link
// sees them, enumeration, call counts, and the rules for posting window messages.

#include "tests/simulator/MessageWindow.h"
#include "tests/simulator/SimulatedDevices.h"

#include "device/HidLibrary.h"
#include "simulator/SimulatorControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace simulated_devices;

namespace
{
    using Message = MessageWindow::Message;

    // The value is widened as a signed number first, so -1 becomes a WPARAM with all bits set
    // whether the build is 32-bit or 64-bit.
    WPARAM asWParam (int value)    { return (WPARAM) (std::intptr_t) value; }

    // Bytes 1, 2, 3, ... (never 0, so that zero padding and untouched bytes stand out).
    template <size_t size>
    std::array<unsigned char, size> countingBytes (int first = 1)
    {
        // The cast keeps only the low eight bits, so the bytes stay non-zero only while first +
        // size - 1 is at most 255. With first 1 and size 200 the last byte is 200.
        std::array<unsigned char, size> bytes {};

        for (size_t i = 0; i < size; ++i)
            bytes[i] = (unsigned char) (first + (int) i);

        return bytes;
    }

    //==============================================================================
    class SimulatedLibraryTest : public ::testing::Test
    {
    protected:
        // Starts from an empty library with the window registered but HID_Start not yet called.
        // Tests that expect window messages call HID_Start themselves; the others run without it.
        void SetUp() override
        {
            // The reset comes before HID_Initialize, so the library calls made by this setup are
            // themselves counted. A test of call counts has to reset once more.
            SIM_Reset();
            HID_Initialize (GetModuleHandleA (nullptr));
            registerWindow();
        }

        // Undoes the setup in reverse order. The window is a fixture member and is destroyed only
        // after this method returns, so its handle is withdrawn from the library while it is still
        // valid. HID_Stop runs here even when a test never started the library or has already
        // stopped it.
        void TearDown() override
        {
            HID_Stop();
            HID_SetCallback (nullptr, 0, 0, 0);
            HID_Finalize();
            SIM_Reset();
        }

        void registerWindow()
        {
            HID_SetCallback (window.getHandle(), inputMessage, arrivalMessage, removalMessage);
        }

        MessageWindow window;
    };

    //==============================================================================
    struct InputCase
    {
        // Shown in failure output and also used as the suffix of the generated test name.
        // GoogleTest therefore needs it to be unique within the table and made of letters, digits
        // and underscores.
        const char* label;
        // Bytes handed to SIM_QueueInput, the length claimed for them there, and the value of the
        // in/out length argument when HID_Input is called.
        int queuedLength, claimedLength, offeredLength;
        // The length reported back follows the claim, while the bytes copied are the smallest of
        // the queued length, 64 and the offered length, with a negative offer counting as 0.
        // Queued 100, claimed 100 and offered 64 gives length 100 but 64 bytes copied.
        int expectedLength, expectedCopied;
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
    // type. Without it a failing case would be printed as raw bytes.
    void PrintTo (const InputCase& c, std::ostream* os)    { *os << c.label; }

    const InputCase inputCases[] =
    {
        { "HonestFullReport",       64,  64,  64,   64, 64 },
        { "ShortReport",            10,  10,  64,   10, 10 },
        { "ClaimsMoreThanItSent",   64, 100,  64,  100, 64 },
        { "ClaimsLessThanItSent",   64,   8,  64,    8, 64 },
        { "LongerThanAReport",     100, 100,  64,  100, 64 },
        { "ReadThatFindsNothing",    0,   0,  64,    0,  0 },
        { "SmallerBufferOffered",   64,  64,  16,   64, 16 },
        { "NegativeSizeOffered",    64,  64,  -5,   64,  0 },
    };

    class InputReadTest : public SimulatedLibraryTest,
                          public ::testing::WithParamInterface<InputCase> {};

    // Queues one report, reads it with the offered length, then checks the reported length and the
    // copied bytes separately, because a claim may differ from what was really sent. A second read
    // shows that the first one used up the report.
    TEST_P (InputReadTest, CopiesWhatFitsAndReportsTheClaimedLength)
    {
        const auto& c = GetParam();
        // The longest row queues 100 bytes, so the source must hold at least that many; shorter
        // rows pass a prefix of it.
        const auto source = countingBytes<100>();

        SIM_AddDevice (3, supportedType);
        SIM_QueueInput (3, source.data(), c.queuedLength, c.claimedLength);

        // Sixteen bytes longer than a report, so a copy that ran past 64 bytes would show up
        // inside the buffer instead of damaging the stack.
        std::array<unsigned char, 80> buffer;
        // 0xEE is 238, which does not occur in the source values 1 to 100, so an untouched byte
        // cannot be mistaken for a copied one.
        buffer.fill (0xEE);
        int length = c.offeredLength;

        // The result tells whether a report was taken from the queue, not whether it held data. In
        // the ReadThatFindsNothing row a queued report of length 0 still gives non-zero, and only
        // the second read below gives 0.
        EXPECT_NE (HID_Input (3, buffer.data(), &length), 0);
        EXPECT_EQ (length, c.expectedLength);

        for (int i = 0; i < (int) buffer.size(); ++i)
            ASSERT_EQ (buffer[(size_t) i], i < c.expectedCopied ? source[(size_t) i] : 0xEE) << "byte " << i;

        // The first call overwrote length with the claimed length, so a full buffer has to be
        // offered again. The empty read must then set it to 0 itself.
        length = 64;
        EXPECT_EQ (HID_Input (3, buffer.data(), &length), 0);
        EXPECT_EQ (length, 0) << "one queued report is handed out once";
    }

    INSTANTIATE_TEST_SUITE_P (SimulatedLibrary, InputReadTest, ::testing::ValuesIn (inputCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (SimulatedLibraryTest, InputIsHandedOutPerDeviceInQueuedOrder)
    {
        SIM_AddDevice (3, supportedType);
        SIM_AddDevice (4, supportedType);

        // The starting values 1, 100 and 200 make byte 0 enough to tell which report was read, and
        // the lengths 5, 7 and 6 confirm it independently.
        const auto first = countingBytes<64> (1), second = countingBytes<64> (100), other = countingBytes<64> (200);
        SIM_QueueInput (3, first.data(), 5, 5);
        SIM_QueueInput (4, other.data(), 6, 6);
        SIM_QueueInput (3, second.data(), 7, 7);

        // Returns the reported length and the first byte. The buffer starts zeroed, so a read that
        // copies nothing gives a first byte of 0, which none of the three reports begins with.
        const auto read = [] (int deviceNumber)
        {
            std::array<unsigned char, 64> buffer {};
            int length = 64;
            HID_Input (deviceNumber, buffer.data(), &length);
            return std::make_pair (length, buffer[0]);
        };

        EXPECT_EQ (read (3), std::make_pair (5, first[0]));
        // Device 4's report was queued between the two for device 3. Reading device 3 twice in a
        // row shows that the reports of one device do not block those of another.
        EXPECT_EQ (read (3), std::make_pair (7, second[0]));
        EXPECT_EQ (read (3).first, 0);
        EXPECT_EQ (read (4), std::make_pair (6, other[0]));
        EXPECT_EQ (read (9).first, 0) << "a device that is not present has nothing to read";
    }

    // Covers two ways for input to be lost: device 3 is removed after its report was queued, and
    // device 9 is given a report before it exists. Both are present when read, so an empty read
    // cannot be put down to an absent device.
    TEST_F (SimulatedLibraryTest, RemovalDropsPendingInputAndAbsentDevicesSendNothing)
    {
        const auto bytes = countingBytes<64>();
        SIM_AddDevice (3, supportedType);
        SIM_QueueInput (3, bytes.data(), 64, 64);
        SIM_RemoveDevice (3);
        SIM_AddDevice (3, supportedType);

        SIM_QueueInput (9, bytes.data(), 64, 64);
        SIM_AddDevice (9, supportedType);

        std::array<unsigned char, 64> buffer {};

        for (const int deviceNumber : { 3, 9 })
        {
            int length = 64;
            EXPECT_EQ (HID_Input (deviceNumber, buffer.data(), &length), 0) << deviceNumber;
            EXPECT_EQ (length, 0) << deviceNumber;
        }
    }

    //==============================================================================
    struct WriteCase
    {
        const char* label;
        int deviceNumber;
        // Passes a null pointer while still giving a length of 64, so the refusal comes from the
        // pointer and not from the length.
        bool nullData;
        int length;
        // Compared only as zero or non-zero, so a successful write may return any non-zero value.
        int expectedResult;
        int expectedRecordedLength;     // -1: nothing recorded
        // How many leading bytes of the record match the data; the rest of the 64 must read 0. The
        // recorded length is the one the caller passed, so a write of 100 is recorded as 100 with
        // 64 bytes kept.
        int expectedBytesKept;
    };

    void PrintTo (const WriteCase& c, std::ostream* os)    { *os << c.label; }

    const WriteCase writeCases[] =
    {
        { "PresentDevice",       3, false,  64, 1,  64, 64 },
        { "AbsentDevice",        9, false,  64, 0,  -1,  0 },
        { "NullData",            3, true,   64, 0,  -1,  0 },
        { "ShortLength",         3, false,  10, 1,  10, 10 },
        { "LongerThanAReport",   3, false, 100, 1, 100, 64 },
        { "ZeroLength",          3, false,   0, 1,   0,  0 },
    };

    class WriteTest : public SimulatedLibraryTest,
                      public ::testing::WithParamInterface<WriteCase> {};

    // Only device 3 is added, so the row for device 9 is the absent one. The return value and the
    // record are checked separately: a refused write must leave no record at all, and a write of
    // length 0 must succeed and leave an empty one.
    TEST_P (WriteTest, RecordsWhatReachesAPresentDevice)
    {
        const auto& c = GetParam();
        const auto data = countingBytes<100>();

        SIM_AddDevice (3, supportedType);
        EXPECT_EQ (HID_Write (c.deviceNumber, c.nullData ? nullptr : data.data(), c.length) != 0, c.expectedResult != 0);

        if (c.expectedRecordedLength < 0)
        {
            EXPECT_EQ (SIM_WrittenCount(), 0);
            return;
        }

        // Asserted rather than expected, because the code below reads record 0 and would mean
        // nothing without it.
        ASSERT_EQ (SIM_WrittenCount(), 1);

        std::array<unsigned char, 64> recorded;
        // Filled with a value that is neither data nor padding. For a write of 10 bytes, positions
        // 10 to 63 must come back as 0, which shows that SIM_GetWritten fills in the padding
        // instead of leaving the buffer alone.
        recorded.fill (0xEE);
        int deviceNumber = -1;

        EXPECT_EQ (SIM_GetWritten (0, recorded.data(), &deviceNumber), c.expectedRecordedLength);
        EXPECT_EQ (deviceNumber, c.deviceNumber);

        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (recorded[(size_t) i], i < c.expectedBytesKept ? data[(size_t) i] : 0) << "byte " << i;
    }

    INSTANTIATE_TEST_SUITE_P (SimulatedLibrary, WriteTest, ::testing::ValuesIn (writeCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    // Writes to two devices land in one shared list in the order of the calls, each with its
    // device number.
    TEST_F (SimulatedLibraryTest, WrittenReportsKeepTheirOrderAndDevice)
    {
        SIM_AddDevice (3, supportedType);
        SIM_AddDevice (4, supportedType);

        const std::pair<int, int> writes[] = { { 3, 10 }, { 4, 20 }, { 3, 30 } };

        // The array passed to each write is a temporary that is gone after the statement. The
        // contents compared further down can match only if the library keeps its own copy of the
        // bytes.
        for (const auto& [deviceNumber, first] : writes)
            ASSERT_NE (HID_Write (deviceNumber, countingBytes<64> (first).data(), 64), 0);

        ASSERT_EQ (SIM_WrittenCount(), 3);

        for (int i = 0; i < 3; ++i)
        {
            std::array<unsigned char, 64> recorded {};
            int deviceNumber = -1;
            EXPECT_EQ (SIM_GetWritten (i, recorded.data(), &deviceNumber), 64);
            EXPECT_EQ (deviceNumber, writes[i].first);
            EXPECT_EQ (recorded, countingBytes<64> (writes[i].second));
        }

        EXPECT_EQ (SIM_GetWritten (1, nullptr, nullptr), 64) << "either output may be left out";
        // Three records have indices 0 to 2, so 3 is the first index past the end. It and a
        // negative index both give -1, which no recorded length in these tests uses.
        EXPECT_EQ (SIM_GetWritten (3, nullptr, nullptr), -1);
        EXPECT_EQ (SIM_GetWritten (-1, nullptr, nullptr), -1);
    }

    //==============================================================================
    // The reply script: each report written is answered by the next 64 bytes of the script, a
    // shorter tail as a shorter report, and after the script by a refusal for the report's own
    // target. A step is a report written to target 0xF2 and what is then read back: `length` and
    // `firstByte` of a scripted reply, or a refusal (0x81, error number 5, for 0xF2).
    struct ScriptStep
    {
        bool refusal;
        // The expected length and first byte of the reply, and the replies still in the script
        // once it has been read; firstByte is not checked for a refusal. The count is in replies,
        // not bytes: a 100-byte script is one reply of 64 and one of 36, so 1 is left after the
        // first step and 0 after the second.
        int length, firstByte, repliesLeftAfter;
    };

    struct ScriptCase
    {
        const char* label;
        int scriptLength;   // bytes of countingBytes (1, 2, 3, ...)
        std::vector<ScriptStep> steps;
    };

    void PrintTo (const ScriptCase& c, std::ostream* os)    { *os << c.label; }

    // The script bytes count up from 1, so the second reply starts at script index 64, whose value
    // is 65. Once a script is used up the replies left stay at 0 and each further report gets a
    // refusal of full length.
    const ScriptCase scriptCases[] =
    {
        { "WholeRepliesThenRefusals", 128, { { false, 64, 1, 1 }, { false, 64, 65, 0 }, { true, 64, 0, 0 }, { true, 64, 0, 0 } } },
        { "ShortTailIsAShortReply",   100, { { false, 64, 1, 1 }, { false, 36, 65, 0 }, { true, 64, 0, 0 } } },
        { "OneByteScript",              1, { { false, 1, 1, 0 }, { true, 64, 0, 0 } } },
        { "EmptyScriptRefusesAll",      0, { { true, 64, 0, 0 }, { true, 64, 0, 0 } } },
    };

    class ReplyScriptTest : public SimulatedLibraryTest,
                            public ::testing::WithParamInterface<ScriptCase> {};

    // Each step writes one report and reads one reply, so replies never pile up, and step i of the
    // table always matches the i-th report since the script was set.
    TEST_P (ReplyScriptTest, AnswersEachReportWithTheNextReplyAndThenRefuses)
    {
        const auto& c = GetParam();
        const auto script = countingBytes<200>();

        SIM_AddDevice (3, supportedType);
        SIM_SetReplyScript (script.data(), c.scriptLength);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            // Apart from byte 0, which becomes the target, the report holds 101 to 163. A refusal
            // that merely echoed the report would then fail the check for zeros from byte 3 on.
            auto written = countingBytes<64> (100);
            written[0] = 0xF2;
            ASSERT_NE (HID_Write (3, written.data(), 64), 0);

            std::array<unsigned char, 64> reply;
            reply.fill (0xEE);
            int length = 64;
            ASSERT_NE (HID_Input (3, reply.data(), &length), 0) << "step " << i << ": the device is never silent";
            EXPECT_EQ (length, step.length) << "step " << i;

            if (step.refusal)
            {
                EXPECT_EQ (reply[0], 0xF2) << "step " << i;
                EXPECT_EQ (reply[1], 0x81) << "step " << i;
                EXPECT_EQ (reply[2], 5) << "step " << i;
                EXPECT_TRUE (std::all_of (reply.begin() + 3, reply.end(), [] (unsigned char b) { return b == 0; })) << "step " << i;
            }
            else
            {
                // For a short reply the bytes past its length must keep the fill value. The
                // 36-byte tail covers positions 0 to 35 with 65 to 100 and leaves position 36
                // onwards at 0xEE.
                for (int b = 0; b < 64; ++b)
                    ASSERT_EQ (reply[(size_t) b], b < step.length ? step.firstByte + b : 0xEE) << "step " << i << ", byte " << b;
            }

            EXPECT_EQ (SIM_ScriptRepliesLeft(), step.repliesLeftAfter) << "step " << i;
        }
    }

    INSTANTIATE_TEST_SUITE_P (SimulatedLibrary, ReplyScriptTest, ::testing::ValuesIn (scriptCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (SimulatedLibraryTest, ReplyScriptStandsInForTheDeviceUntilResetOrNull)
    {
        // Reads one reply and gives its byte 1, or -1 when there is nothing to read, so silence
        // and a reply code of 0 stay apart.
        const auto readCode = []
        {
            std::array<unsigned char, 64> reply {};
            int length = 64;
            return HID_Input (3, reply.data(), &length) != 0 ? (int) reply[1] : -1;
        };

        // Target 0xF0 with command byte 0x00, a Status, which the simulated device answers by
        // itself with 0x80 in byte 1.
        std::array<unsigned char, 64> status {};
        status[0] = 0xF0;

        // A report the device would leave unanswered (unknown target) is answered from the script.
        std::array<unsigned char, 64> unknown {};
        // The scripted code 0x84 differs from the device's own 0x80, so the code read back tells
        // which of the two answered.
        const std::array<unsigned char, 2> script { 0xF0, 0x84 };

        SIM_AddDevice (3, supportedType);
        SIM_SetReplyScript (script.data(), (int) script.size());
        ASSERT_NE (HID_Write (3, unknown.data(), 64), 0);
        EXPECT_EQ (readCode(), 0x84);

        SIM_SetReplyScript (nullptr, 0);
        ASSERT_NE (HID_Write (3, status.data(), 64), 0);
        EXPECT_EQ (readCode(), 0x80) << "a null script gives the device back";
        EXPECT_EQ (SIM_ScriptRepliesLeft(), 0);

        // The script is set again and left unused, so the reset has something to clear. SIM_Reset
        // also drops the devices, which is why device 3 is added once more before the write.
        SIM_SetReplyScript (script.data(), (int) script.size());
        SIM_Reset();
        SIM_AddDevice (3, supportedType);
        ASSERT_NE (HID_Write (3, status.data(), 64), 0);
        EXPECT_EQ (readCode(), 0x80) << "SIM_Reset gives the device back";
        // The device had already taken one Status before the reset, so a count of 1 also shows
        // that command counts start over.
        EXPECT_EQ (SIM_CommandCount (0x00), 1) << "the KELDAR BRIMO took the report";
    }

    //==============================================================================
    TEST_F (SimulatedLibraryTest, DevicesAreListedInTheOrderTheyCame)
    {
        // The numbers are deliberately not in ascending order, so a list sorted by number would
        // fail. The expected lists spell out 0x25 instead of using the constant, which ties this
        // test to the value of supportedType.
        SIM_AddDevice (5, supportedType);
        SIM_AddDevice (2, 0x10);
        SIM_AddDevice (9, supportedType);
        EXPECT_EQ (presentDevices(), (std::vector<std::pair<int, int>> { { 5, 0x25 }, { 2, 0x10 }, { 9, 0x25 } }));

        SIM_RemoveDevice (2);
        EXPECT_EQ (presentDevices(), (std::vector<std::pair<int, int>> { { 5, 0x25 }, { 9, 0x25 } }));
        EXPECT_EQ (HID_GetDeviceType (2), 0) << "a number not present has no type";

        // Device 5 is still present, so adding it changes only its type. Device 2 was removed
        // before, so it counts as new and goes to the end.
        SIM_AddDevice (5, 0x30);
        SIM_AddDevice (2, 0x10);
        EXPECT_EQ (presentDevices(), (std::vector<std::pair<int, int>> { { 5, 0x30 }, { 9, 0x25 }, { 2, 0x10 } }))
            << "a number added again keeps its place and takes the new type";
    }

    TEST_F (SimulatedLibraryTest, EnumerationFillsAtMost128Entries)
    {
        for (int i = 0; i < 200; ++i)
            SIM_AddDevice (1000 + i, supportedType);

        // Two entries more than the library may fill. They act as guards: with 200 devices
        // present, writing a 129th number would replace a -7. Callers rely on this limit when they
        // pass an array of 128.
        std::array<int, 130> numbers;
        numbers.fill (-7);

        ASSERT_EQ (HID_EnumHIDno (numbers.data()), 128);

        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (numbers[(size_t) i], 1000 + i);

        EXPECT_EQ (numbers[128], -7);
        EXPECT_EQ (numbers[129], -7);
    }

    TEST_F (SimulatedLibraryTest, FirmwareVersionIsTheFirstLittleEndianWord)
    {
        // Four different bytes, so any other byte order would be visible. The lowest byte, 0x44,
        // must come first, and the four bytes after the word must stay untouched.
        SIM_SetFirmwareVersion (0x11223344u);

        std::array<unsigned char, 8> buffer;
        buffer.fill (0xEE);
        HID_GetFirmwareVersion (supportedType, buffer.data(), 1);

        EXPECT_EQ (buffer, (std::array<unsigned char, 8> { 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE, 0xEE }));
    }

    //==============================================================================
    TEST_F (SimulatedLibraryTest, EveryLibraryCallIsCountedByName)
    {
        // Discards the calls counted during SetUp, so the totals below come only from this test.
        SIM_Reset();
        SIM_AddDevice (3, supportedType);

        int numbers[128] = {};
        unsigned char buffer[64] = {};
        int length = 64;

        HID_Initialize (nullptr);
        registerWindow();
        HID_Start();

        // Calls with null pointers, with devices that are not present, and repeated stops are
        // mixed in on purpose: a call counts even when it does nothing or is refused. HID_Write is
        // called four times, two of them refused, and is still expected to count 4.
        HID_EnumHIDno (numbers);
        HID_EnumHIDno (nullptr);
        HID_GetDeviceType (3);
        HID_GetDeviceType (3);
        HID_GetDeviceType (8);
        HID_GetFirmwareVersion (supportedType, buffer, 1);
        HID_Input (3, buffer, &length);
        HID_Input (3, nullptr, &length);
        HID_Write (3, buffer, 64);
        HID_Write (9, buffer, 64);
        HID_Write (3, nullptr, 64);
        HID_Write (3, buffer, 64);

        HID_Stop();
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();

        // Control calls are not library calls.
        SIM_QueueInput (3, buffer, 64, 64);
        SIM_PostMessage (inputMessage, 3);
        SIM_WrittenCount();

        // Besides the real functions the table holds near misses such as different case, a
        // trailing space and a control function. They must count 0, so names are matched exactly.
        const std::pair<const char*, int> expected[] =
        {
            { "HID_Initialize", 1 }, { "HID_Finalize", 1 }, { "HID_Start", 1 }, { "HID_Stop", 2 },
            { "HID_SetCallback", 2 }, { "HID_EnumHIDno", 2 }, { "HID_GetDeviceType", 3 },
            { "HID_GetFirmwareVersion", 1 }, { "HID_Input", 2 }, { "HID_Write", 4 },
            { "hid_write", 0 }, { "HID_Write ", 0 }, { "SIM_QueueInput", 0 }, { "", 0 }
        };

        for (const auto& [name, count] : expected)
            EXPECT_EQ (SIM_CallCount (name), count) << name;

        EXPECT_EQ (SIM_CallCount (nullptr), 0);

        SIM_Reset();

        for (const auto& [name, count] : expected)
            EXPECT_EQ (SIM_CallCount (name), 0) << name << " after SIM_Reset";
    }

    //==============================================================================
    TEST_F (SimulatedLibraryTest, MessagesCarryTheRegisteredNumbersInPostingOrder)
    {
        // Replaces the registration from SetUp with other numbers, so the test can tell whether
        // messages use the numbers registered last.
        HID_SetCallback (window.getHandle(), 0x510, 0x520, 0x530);
        HID_Start();

        const auto bytes = countingBytes<64>();
        SIM_ArriveDevice (3, supportedType);
        SIM_QueueInput (3, bytes.data(), 64, 64);
        SIM_RemoveDevice (3);
        // SIM_PostMessage sends the number it is given without translating it, so inputMessage
        // arrives as itself and not as 0x510. The device number -1 shows that a negative value
        // survives the trip.
        SIM_PostMessage (inputMessage, -1);

        EXPECT_EQ (window.takeMessages(), (std::vector<Message> { { 0x520, 3 }, { 0x510, 3 }, { 0x530, 3 },
                                                                  { inputMessage, asWParam (-1) } }));
    }

    // Each case leaves the library running with the window registered; what the notices asked for
    // in between must never reach the window.
    struct DropCase
    {
        const char* label;
        // Brings the library into the state in which notices must be lost. A plain function
        // pointer works because the lambdas in the table capture nothing, which is why the window
        // is passed as an argument.
        void (*before) (HWND window);
        void (*after) (HWND window);
    };

    void PrintTo (const DropCase& c, std::ostream* os)    { *os << c.label; }

    // The lambdas in the table are built outside any fixture and cannot reach its registerWindow,
    // so the registration is repeated here as a free function.
    void registerTestWindow (HWND window)    { HID_SetCallback (window, inputMessage, arrivalMessage, removalMessage); }

    // The first three rows lose notices at the moment they are requested. The last three hold them
    // back first, so they are lost while pending. When the window is withdrawn, SIM_WaitPosted
    // lets the released notices be dealt with before the window is registered again; otherwise
    // they could still reach it. PendingAtReset neither releases the hold nor registers again, so
    // SIM_Reset must end the hold and leave the start and the registration in place.
    const DropCase dropCases[] =
    {
        { "BeforeStart",
          [] (HWND) {},
          [] (HWND) { HID_Start(); } },
        { "AfterStop",
          [] (HWND) { HID_Start(); HID_Stop(); },
          [] (HWND) { HID_Start(); } },
        { "WithNoWindow",
          [] (HWND) { HID_SetCallback (nullptr, 0, 0, 0); HID_Start(); },
          [] (HWND window) { registerTestWindow (window); } },
        { "PendingWhenStopped",
          [] (HWND) { HID_Start(); SIM_HoldMessages (1); },
          [] (HWND) { HID_Stop(); SIM_HoldMessages (0); HID_Start(); } },
        { "PendingWhenTheWindowIsWithdrawn",
          [] (HWND) { HID_Start(); SIM_HoldMessages (1); },
          [] (HWND window) { HID_SetCallback (nullptr, 0, 0, 0); SIM_HoldMessages (0); SIM_WaitPosted (5000); registerTestWindow (window); } },
        { "PendingAtReset",
          [] (HWND) { HID_Start(); SIM_HoldMessages (1); },
          [] (HWND) { SIM_Reset(); } },
    };

    class DroppedMessageTest : public SimulatedLibraryTest,
                               public ::testing::WithParamInterface<DropCase> {};

    // Requests one arrival, one input and one removal between the two steps of the case, so all
    // three kinds of message are covered.
    TEST_P (DroppedMessageTest, NeverReachTheWindow)
    {
        const auto& c = GetParam();
        const auto bytes = countingBytes<64>();

        c.before (window.getHandle());
        SIM_ArriveDevice (3, supportedType);
        SIM_QueueInput (3, bytes.data(), 64, 64);
        SIM_PostMessage (removalMessage, 3);
        c.after (window.getHandle());

        EXPECT_TRUE (window.takeMessages().empty());

        // The window is listening again: the same notice now arrives.
        SIM_PostMessage (removalMessage, 4);
        EXPECT_EQ (window.takeMessages(), (std::vector<Message> { { removalMessage, 4 } }));
    }

    INSTANTIATE_TEST_SUITE_P (SimulatedLibrary, DroppedMessageTest, ::testing::ValuesIn (dropCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    // The report is queued before HID_Start, so its message is lost, but its data must not be.
    // Byte 9 is the last of the 10 bytes, which shows that the whole report was kept.
    TEST_F (SimulatedLibraryTest, InputQueuedWhileNobodyListensStaysReadable)
    {
        const auto bytes = countingBytes<64>();
        SIM_AddDevice (3, supportedType);
        SIM_QueueInput (3, bytes.data(), 10, 10);
        HID_Start();

        EXPECT_TRUE (window.takeMessages().empty());

        std::array<unsigned char, 64> buffer {};
        int length = 64;
        HID_Input (3, buffer.data(), &length);
        EXPECT_EQ (length, 10);
        EXPECT_EQ (buffer[9], bytes[9]);
    }

    TEST_F (SimulatedLibraryTest, MessagesComeFromTheSimulatorsThreadNotTheCallers)
    {
        HID_Start();
        // Holding the messages makes the order certain: the calling thread has ended before
        // anything may be posted, so it cannot be the one that posts.
        SIM_HoldMessages (1);

        // A caller that has finished, and the message thread itself: neither posts anything.
        std::thread caller ([] { SIM_ArriveDevice (3, supportedType); });
        caller.join();

        const auto bytes = countingBytes<64>();
        SIM_QueueInput (3, bytes.data(), 64, 64);

        // A timeout of 0 asks for the state without waiting, and the result 0 means that messages
        // are still outstanding.
        EXPECT_EQ (SIM_WaitPosted (0), 0) << "held messages are still to be posted";
        EXPECT_TRUE (window.takeMessagesArrivedSoFar().empty());

        SIM_HoldMessages (0);
        EXPECT_EQ (window.takeMessages(), (std::vector<Message> { { arrivalMessage, 3 }, { inputMessage, 3 } }));
    }

    //==============================================================================
    TEST_F (SimulatedLibraryTest, ConcurrentWritersAndReadersLoseNothing)
    {
        constexpr int numWriters = 4, reportsEach = 500, total = numWriters * reportsEach;

        SIM_AddDevice (3, supportedType);
        HID_Start();

        // Byte 0 names the writer, bytes 1 and 2 count its reports, the rest repeats byte 0.
        const auto makeReport = [] (int writer, int index)
        {
            std::array<unsigned char, 64> report;
            report.fill ((unsigned char) writer);
            report[1] = (unsigned char) (index & 0xff);
            report[2] = (unsigned char) (index >> 8);
            return report;
        };

        std::vector<std::thread> writers;
        std::atomic<int> finishedWriters { 0 };

        // The lambdas refer to makeReport and finishedWriters by reference, so both must outlive
        // the threads; the joins below see to that. The writer number is copied, since the loop
        // variable changes.
        for (int writer = 0; writer < numWriters; ++writer)
            writers.emplace_back ([writer, &makeReport, &finishedWriters]
            {
                for (int i = 0; i < reportsEach; ++i)
                {
                    const auto report = makeReport (writer, i);
                    HID_Write (3, report.data(), 64);
                    SIM_QueueInput (3, report.data(), 64, 64);
                }

                // Raised only after the writer's last report is queued, which is what lets the
                // reading loop take the full count as a sign that nothing more will come.
                ++finishedWriters;
            });

        // Reads race the writers. Once all have finished (seen before a read that finds nothing),
        // nothing more can come.
        std::vector<std::array<unsigned char, 64>> reads;

        for (;;)
        {
            // Must be read before HID_Input. The other way round, a read could find nothing, the
            // last writer could then queue a report and finish, and the loop would end with that
            // report unread.
            const bool allFinished = finishedWriters.load() == numWriters;
            std::array<unsigned char, 64> buffer {};
            int length = 64;

            if (HID_Input (3, buffer.data(), &length) != 0)
            {
                EXPECT_EQ (length, 64);
                reads.push_back (buffer);
            }
            else if (allFinished)
            {
                break;
            }
        }

        for (auto& writer : writers)
            writer.join();

        // The assertions return from this lambda only, so a failure in the written reports does
        // not keep the read ones from being checked.
        const auto checkSequence = [&] (const std::vector<std::array<unsigned char, 64>>& reports, const char* what)
        {
            ASSERT_EQ ((int) reports.size(), total) << what;
            // The next index expected from each writer. Reports of different writers may
            // interleave freely, but those of one writer must come in the order it sent them, with
            // none missing or doubled.
            int next[numWriters] = {};

            for (const auto& report : reports)
            {
                const auto writer = (int) report[0];
                // Keeps a damaged byte 0 from indexing past the end of next on the following line.
                ASSERT_LT (writer, numWriters) << what;
                ASSERT_EQ (report, makeReport (writer, next[writer])) << what << ": a report was torn or reordered";
                ++next[writer];
            }
        };

        std::vector<std::array<unsigned char, 64>> written (total);

        ASSERT_EQ (SIM_WrittenCount(), total);

        for (int i = 0; i < total; ++i)
            SIM_GetWritten (i, written[(size_t) i].data(), nullptr);

        checkSequence (written, "written");
        checkSequence (reads, "read");

        // One input message for each report queued, 2000 in all. HID_Write adds none here, since
        // these reports get no answer.
        EXPECT_EQ ((int) window.takeMessages().size(), total);
    }

    //==============================================================================
    // The exchange clock: what happened to the reply between two writes is told apart by which of
    // its three moments are there, and their order; nothing here depends on how long anything took.
    struct WriteTimingCase
    {
        const char* label;
        bool started;               // HID_Start, so that the input message is posted
        int firstCommand;           // 0x00 Status is answered; 0x06 Finish is not
        bool readReply;             // HID_Input between the two writes
        bool writeBetween;          // a Finish between them, after the reply
        // 1 when the write just before the last one got a reply, otherwise 0.
        int expectedResult;
        // Which moments must have been recorded, that is, come back as 0 or more. A reply can be
        // readable without being posted when the library was not started, and taken without being
        // posted when it is read directly.
        bool readable, posted, taken;
    };

    void PrintTo (const WriteTimingCase& c, std::ostream* os)    { *os << c.label; }

    // In the last row the Status reply was posted and read, but a Finish follows it. The final
    // write looks back only to the Finish, which has no reply, so the result is 0 and all three
    // moments are missing.
    const WriteTimingCase writeTimingCases[] =
    {
        { "NoReplyToAFinish",                true,  0x06, false, false, 0, false, false, false },
        { "ReplyNeitherPostedNorTaken",      false, 0x00, false, false, 1, true,  false, false },
        { "ReplyTakenWithoutAMessage",       false, 0x00, true,  false, 1, true,  false, true  },
        { "ReplyPostedNotTaken",             true,  0x00, false, false, 1, true,  true,  false },
        { "ReplyPostedAndTaken",             true,  0x00, true,  false, 1, true,  true,  true  },
        { "ReplyBelongsToTheWriteBetween",   true,  0x00, true,  true,  0, false, false, false },
    };

    class WriteTimingTest : public SimulatedLibraryTest,
                            public ::testing::WithParamInterface<WriteTimingCase> {};

    // Writes the first command, optionally reads its reply and writes a Finish, then writes a
    // Status and asks for the timing of that last write.
    TEST_P (WriteTimingTest, GivesTheMomentsOfTheReplyBeforeEachWrite)
    {
        const auto& c = GetParam();
        SIM_AddDevice (3, supportedType);

        if (c.started)
            HID_Start();

        std::array<unsigned char, 64> first {}, finish {}, status {};
        first[0] = finish[0] = status[0] = 0xF0;
        first[1] = (unsigned char) c.firstCommand;
        finish[1] = 0x06;

        ASSERT_NE (HID_Write (3, first.data(), 64), 0);
        // Lets the message thread finish before the next write. Without the wait, whether the
        // reply counts as posted would depend on which thread was faster.
        ASSERT_EQ (SIM_WaitPosted (5000), 1);

        if (c.readReply)
        {
            std::array<unsigned char, 64> reply {};
            int length = 64;
            ASSERT_NE (HID_Input (3, reply.data(), &length), 0);
        }

        if (c.writeBetween)
        {
            ASSERT_NE (HID_Write (3, finish.data(), 64), 0);
        }

        ASSERT_NE (HID_Write (3, status.data(), 64), 0);

        const auto last = SIM_WrittenCount() - 1;
        // -2 marks an output that was never filled in, so it cannot be confused with the -1 the
        // library gives for a moment that did not happen.
        double writtenAt = -2.0, firstWrittenAt = -2.0, readable = -2.0, posted = -2.0, taken = -2.0;
        EXPECT_EQ (SIM_GetWriteTiming (last, &writtenAt, &readable, &posted, &taken), c.expectedResult);

        EXPECT_EQ (readable >= 0.0, c.readable);
        EXPECT_EQ (posted >= 0.0, c.posted);
        EXPECT_EQ (taken >= 0.0, c.taken);

        for (const auto value : { readable, posted, taken })
        {
            if (value < 0.0)
            {
                EXPECT_EQ (value, -1.0) << "a moment that did not happen reads -1";
            }
        }

        // Readable first, then announced, then taken: the earlier the moment, the longer before.
        if (c.readable && c.posted)
        {
            // Equality is allowed because two moments close together may read the same on the
            // clock.
            EXPECT_GE (readable, posted);
        }

        if (c.posted && c.taken)
        {
            EXPECT_GE (posted, taken);
        }

        if (c.readable && c.taken)
        {
            EXPECT_GE (readable, taken);
        }

        // Reuses the variables from the last write, so the -1 checked next must have been written
        // by this call: outputs are filled in even when the result is 0.
        EXPECT_EQ (SIM_GetWriteTiming (0, &firstWrittenAt, &readable, &posted, &taken), 0) << "nothing before the first write";
        EXPECT_EQ (readable, -1.0);
        EXPECT_GE (firstWrittenAt, 0.0);
        EXPECT_GE (writtenAt, firstWrittenAt) << "the clock never runs backwards";
        EXPECT_EQ (SIM_GetWriteTiming (last + 1, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ (SIM_GetWriteTiming (-1, nullptr, nullptr, nullptr, nullptr), -1);
    }

    INSTANTIATE_TEST_SUITE_P (SimulatedLibrary, WriteTimingTest, ::testing::ValuesIn (writeTimingCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    // The first Status does get a reply, so without the reset the second write would have one to
    // report. After the reset, index 0 means the new write, and the old reply must not be linked
    // to it.
    TEST_F (SimulatedLibraryTest, WriteTimingStartsAfreshAtReset)
    {
        SIM_AddDevice (3, supportedType);
        std::array<unsigned char, 64> status {};
        status[0] = 0xF0;

        ASSERT_NE (HID_Write (3, status.data(), 64), 0);
        SIM_Reset();
        SIM_AddDevice (3, supportedType);
        ASSERT_NE (HID_Write (3, status.data(), 64), 0);

        // Starts at -2, so the -1 expected below must come from the call, which also has to accept
        // null for the outputs that are left out.
        double readable = -2.0;
        EXPECT_EQ (SIM_GetWriteTiming (0, nullptr, &readable, nullptr, nullptr), 0)
            << "the reply before the reset belongs to no write after it";
        EXPECT_EQ (readable, -1.0);
    }
}
