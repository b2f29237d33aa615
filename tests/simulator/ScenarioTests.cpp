// The scene file named by DIZEZUVERUDODO_SCENARIO, read at HID_Initialize: the demo's and outside
// tests' only way to steer a library the program loads by itself.

#include "tests/simulator/DeviceExchange.h"
#include "tests/simulator/MessageWindow.h"
#include "tests/simulator/SimulatedDevices.h"

#include "device/HidLibrary.h"
#include "simulator/SimulatorControl.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace simulated_devices;

namespace
{
    const char* const scenarioVariable = "DIZEZUVERUDODO_SCENARIO";

    // An empty value removes the variable on both platforms: a null value deletes it in
    // SetEnvironmentVariableA, unsetenv does so elsewhere. The change applies to this process,
    // where HID_Initialize reads it.
    void setScenarioVariable (const juce::String& value)
    {
       #if defined (_WIN32)
        SetEnvironmentVariableA (scenarioVariable, value.isEmpty() ? nullptr : value.toRawUTF8());
       #else
        if (value.isEmpty())
            unsetenv (scenarioVariable);
        else
            setenv (scenarioVariable, value.toRawUTF8(), 1);
       #endif
    }

    // Puts the version together from four bytes, lowest first, so 0x00010203 comes from the bytes
    // 03 02 01 00. The buffer starts zeroed: if the call writes nothing, the result is 0.
    unsigned int firmwareVersion()
    {
        unsigned char buffer[8] = {};
        HID_GetFirmwareVersion (0x25, buffer, 1);
        return (unsigned int) buffer[0] | ((unsigned int) buffer[1] << 8)
             | ((unsigned int) buffer[2] << 16) | ((unsigned int) buffer[3] << 24);
    }

    // The group size of 0 leaves out the spaces JUCE would otherwise put between bytes, so 64
    // bytes become 128 lower-case digits, the form of a record line.
    juce::String toHex (const std::array<unsigned char, 64>& bytes)
    {
        return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
    }

    //==============================================================================
    class ScenarioTest : public ::testing::Test
    {
    protected:
        // Gives each test a fresh folder and a simulator with nothing set. googletest skips the
        // test body if the assertion here fails, but still runs TearDown.
        void SetUp() override
        {
            // A space in the folder name: a record path is the whole rest of its line.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("simulator scenario " + juce::Uuid().toString(), "");
            ASSERT_TRUE (folder.createDirectory());
            SIM_Reset();
        }

        void TearDown() override
        {
            // The order matters. The variable goes first so no later HID_Initialize picks up this
            // scene. HID_Finalize comes before the folder is deleted because a scene with
            // flash-dump writes its file there at that point, and a record file may still be open.
            setScenarioVariable ({});
            HID_Finalize();
            SIM_Reset();
            folder.deleteRecursively();
        }

        // Writes the scene (any bytes) and has the library read it, as the program's opening does.
        void initialiseWith (const std::string& scene)
        {
            // Written as raw bytes, so carriage returns and zero bytes in a scene reach the parser
            // unchanged. The variable must be set before HID_Initialize, which is when the scene
            // is read.
            const auto file = folder.getChildFile ("scene.txt");
            ASSERT_TRUE (file.replaceWithData (scene.data(), scene.size()));
            setScenarioVariable (file.getFullPathName());
            HID_Initialize (nullptr);
        }

        juce::File folder;
    };

    //==============================================================================
    struct SceneCase
    {
        const char* label;
        std::string scene;
        // In the order the devices were first added; a repeated number updates its entry in place.
        DeviceList expectedDevices;
        // Stays 0, the value after SIM_Reset, when the scene has no valid firmware-version line.
        unsigned int expectedVersion;
    };

    // googletest finds this overload by argument type and prints the label in a failure, instead
    // of dumping the bytes of the struct.
    void PrintTo (const SceneCase& c, std::ostream* os)    { *os << c.label; }

    // Each scene mixes lines that count with lines that must be dropped whole, and the expected
    // values show which survived. Device numbers are signed 32-bit: 0x7fffffff is accepted,
    // 2147483648 is one too many. The version is unsigned, so 0xFFFFFFFF fits and 0x100000000 does
    // not. The scene with a zero byte passes its length, 29 (15 bytes for the first line, 14 for
    // the second), because building a std::string from the literal alone would stop at the zero.
    const SceneCase sceneCases[] =
    {
        { "HexAndDecimalNumbersLastLineUnended",
          "device 1 0x25\ndevice 7 16\nfirmware-version 0x00010203",
          { { 1, 0x25 }, { 7, 16 } }, 0x00010203 },
        { "CommentsBlankLinesIndentationAndCrLf",
          "# scene\r\n\r\n   device 3 0x25  \r\n\t# device 4 0x25\r\nfirmware-version 258\r\n",
          { { 3, 0x25 } }, 258 },
        { "LeadingZerosAreDecimal",
          "device 010 0X25\n",
          { { 10, 0x25 } }, 0 },
        { "UnknownAndMalformedLinesAreSkipped",
          "devices 1 0x25\ndevice 2\ndevice 3 0x25 extra\ndevice x 0x25\ndevice 4 0x2G\ndevice 0x 0x25\n"
          "firmware-version\nfirmware-version 1 2\nfirmware-version -1\nFIRMWARE-VERSION 9\n"
          "device 5 0x25 # no trailing comments\ndevice 6 0x25\n",
          { { 6, 0x25 } }, 0 },
        { "NumbersMustFit",
          "device 2147483648 0x25\ndevice 1 -2147483649\ndevice 99999999999999999999 1\n"
          "firmware-version 0x100000000\ndevice 0x7fffffff -1\nfirmware-version 0xFFFFFFFF\n",
          { { 0x7fffffff, -1 } }, 0xffffffffu },
        { "OverlongLineIsSkippedWithoutTheNext",
          "firmware-version 0x" + std::string (3000, '0') + "7\ndevice 2 0x25\n",
          { { 2, 0x25 } }, 0 },
        { "ZeroByteSpoilsOnlyItsLine",
          std::string ("device 1\0 0x25\ndevice 2 0x25\n", 29),
          { { 2, 0x25 } }, 0 },
        { "RepeatedDeviceKeepsItsPlace",
          "device 1 0x10\ndevice 2 0x25\ndevice 1 0x25\n",
          { { 1, 0x25 }, { 2, 0x25 } }, 0 },
        { "EmptyFile",
          "",
          {}, 0 },
    };

    class SceneTest : public ScenarioTest,
                      public ::testing::WithParamInterface<SceneCase> {};

    // Runs once per entry of sceneCases. The fixture has reset the simulator beforehand, so
    // everything read back here comes from the scene.
    TEST_P (SceneTest, SetsDevicesAndVersion)
    {
        const auto& c = GetParam();
        initialiseWith (c.scene);

        EXPECT_EQ (presentDevices(), c.expectedDevices);
        EXPECT_EQ (firmwareVersion(), c.expectedVersion);
    }

    // The labels become part of the test names, so they must be unique and hold only letters,
    // digits and underscores.
    INSTANTIATE_TEST_SUITE_P (Scenario, SceneTest, ::testing::ValuesIn (sceneCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    //==============================================================================
    TEST_F (ScenarioTest, AddsToTheSceneAlreadySet)
    {
        // Set before the scene is read. The scene has no firmware-version line, so 3 must survive,
        // and its device must be listed after the one already there.
        SIM_AddDevice (5, 0x25);
        SIM_SetFirmwareVersion (3);
        initialiseWith ("device 1 0x25\n");

        EXPECT_EQ (presentDevices(), (DeviceList { { 5, 0x25 }, { 1, 0x25 } }));
        EXPECT_EQ (firmwareVersion(), 3u);
    }

    TEST_F (ScenarioTest, MissingFileChangesNothing)
    {
        SIM_AddDevice (5, 0x25);
        // The path lies inside the fresh folder, so the file can't exist. Device 5 gives the test
        // something that a failed read could wrongly clear.
        setScenarioVariable (folder.getChildFile ("no such scene.txt").getFullPathName());
        HID_Initialize (nullptr);

        EXPECT_EQ (presentDevices(), (DeviceList { { 5, 0x25 } }));
    }

    //==============================================================================
    TEST_F (ScenarioTest, RecordAppendsEachReportWrittenToAPresentDeviceAsOneHexLine)
    {
        // The file starts with a line of its own, so the final comparison tells appending from
        // overwriting.
        const auto record = folder.getChildFile ("written reports.txt");
        const std::string earlier = "earlier run\n";
        ASSERT_TRUE (record.replaceWithData (earlier.data(), earlier.size()));

        // The spaces before and after the path must be trimmed, while those inside the folder and
        // file names must be kept.
        initialiseWith ("device 1 0x25\nrecord   " + record.getFullPathName().toStdString() + "  \n");

        std::array<unsigned char, 64> first {}, second {};

        // The first report runs from 0xA0 to 0xDF and the second from 1 to 64. The second has no
        // zero byte, so zero padding can't be mistaken for its data.
        for (int i = 0; i < 64; ++i)
        {
            first[(size_t) i] = (unsigned char) (0xA0 + i);
            second[(size_t) i] = (unsigned char) (i + 1);
        }

        ASSERT_NE (HID_Write (1, first.data(), 64), 0);
        // Device 9 is not present: the write returns 0 and must leave no line in the record.
        ASSERT_EQ (HID_Write (9, first.data(), 64), 0);
        ASSERT_NE (HID_Write (1, second.data(), 10), 0);

        // Only 10 bytes of the second report are written, yet its line has the full 64: 01 to 0A
        // followed by 54 zeros.
        std::array<unsigned char, 64> secondAsKept {};
        std::copy (second.begin(), second.begin() + 10, secondAsKept.begin());

        // Read while the library still has the file open: every line is already there.
        const auto expected = juce::String (earlier) + toHex (first) + "\n" + toHex (secondAsKept) + "\n";
        EXPECT_EQ (record.loadFileAsString(), expected);

        // Back to the start: the recording ends with the scene.
        SIM_Reset();
        // A device has to be present again for the write to succeed. A refused write would leave
        // the file unchanged anyway and prove nothing about the recording.
        SIM_AddDevice (1, 0x25);
        ASSERT_NE (HID_Write (1, first.data(), 64), 0);
        EXPECT_EQ (record.loadFileAsString(), expected);
    }

    TEST_F (ScenarioTest, UnwritableRecordLeavesWritesWorking)
    {
        // The parent folder is never created, so the record file can't be opened. The write must
        // still succeed and be counted.
        initialiseWith ("device 1 0x25\nrecord " + folder.getChildFile ("missing folder/record.txt").getFullPathName().toStdString() + "\n");

        const std::array<unsigned char, 64> report {};
        EXPECT_NE (HID_Write (1, report.data(), 64), 0);
        EXPECT_EQ (SIM_WrittenCount(), 1);
    }

    //==============================================================================
    // The device model's own settings: what the version reply says, how the device answers, and
    // where its flash goes.
    struct DeviceSceneCase
    {
        const char* label;
        std::string scene;
        std::vector<unsigned char> expectedVersionReply;   // bytes 2 to 10
        std::vector<int> expectedStatusCodes;              // three Status commands; -1 for no reply
        // How many times the Completion command is answered with replyError before a different
        // answer comes.
        int expectedNotYetCompletions;
    };

    void PrintTo (const DeviceSceneCase& c, std::ostream* os)    { *os << c.label; }

    // Four stamp bytes, highest first, a zero, then four bytes of version text. It must stay above
    // deviceSceneCases, which copies it during static initialisation; within one source file that
    // runs in order of definition.
    const std::vector<unsigned char> defaultVersionReply { 0x20, 0x24, 0x03, 0x15, 0, '1', '.', '0', '2' };

    // In a fault line the first number picks the command and the second its occurrence. In
    // FaultsOfEveryKind the first Status thus answers 0x81, the second 0x83 and the third not at
    // all, which reads as -1. The stamp 0x20251231 shows up as the bytes 20 25 12 31. The
    // malformed scene goes just past several limits: five characters of version text where four
    // fit, seven hex digits instead of eight, a latency of 600001, command 256 and code 0x100. It
    // must therefore behave exactly like the defaults.
    const DeviceSceneCase deviceSceneCases[] =
    {
        { "Defaults",
          "device 1 0x25\n",
          defaultVersionReply, { 0x80, 0x80, 0x80 }, 0 },
        { "VersionTextAndStamp",
          "device 1 0x25\ndevice-version 2.5b\ndevice-stamp 0x20251231\n",
          { 0x20, 0x25, 0x12, 0x31, 0, '2', '.', '5', 'b' }, { 0x80, 0x80, 0x80 }, 0 },
        { "VersionAsRawBytes",
          "device 1 0x25\ndevice-version-hex FFfe0041\n",
          { 0x20, 0x24, 0x03, 0x15, 0, 0xFF, 0xFE, 0x00, 0x41 }, { 0x80, 0x80, 0x80 }, 0 },
        { "FaultsOfEveryKind",
          "device 1 0x25\nfault 0 1 error 4\nfault 0x00 2 code 0x83\nfault 0 3 no-reply\nfault 1 0 other-target 0xF2\n",
          { 0x20, 0x24, 0x03, 0x15, 0, '1', '.', '0', '2' }, { 0x81, 0x83, -1 }, 0 },
        { "CompletionPolls",
          "device 1 0x25\ncompletion-polls 3\n",
          defaultVersionReply, { 0x80, 0x80, 0x80 }, 3 },
        { "MalformedDeviceLinesAreSkipped",
          "device 1 0x25\ndevice-version 1.023\ndevice-version\ndevice-version-hex FFFFFFF\ndevice-version-hex FFFFFFFG\n"
          "device-stamp 0x100000000\ndevice-stamp -1\nlatency-ms -1\nlatency-ms 600001\ncompletion-polls -2\n"
          "fault 0 1 error\nfault 0 1 no-reply 3\nfault 256 1 code 0x80\nfault 0 -1 no-reply\nfault 0 1 explode\n"
          "fault 0 1 code 0x100\nflash-dump\n",
          defaultVersionReply, { 0x80, 0x80, 0x80 }, 0 },
    };

    class DeviceSceneTest : public ScenarioTest,
                            public ::testing::WithParamInterface<DeviceSceneCase> {};

    // Sends Status three times, then Version, then Completion until it stops failing. Faults count
    // occurrences per command, so an additional Status ahead of the loop would shift the expected
    // codes.
    TEST_P (DeviceSceneTest, SetsWhatTheDeviceAnswers)
    {
        using namespace device_exchange;
        const auto& c = GetParam();
        initialiseWith (c.scene);

        std::vector<int> statusCodes;

        for (int i = 0; i < 3; ++i)
            statusCodes.push_back (replyCode (exchange (command (targetDevice, cmdStatus))));

        EXPECT_EQ (statusCodes, c.expectedStatusCodes);

        const auto version = exchange (command (targetDevice, cmdVersion));
        ASSERT_TRUE (version.has_value());
        // The end iterator is exclusive, so this takes the nine bytes 2 to 10. The assertion above
        // must come first, since an absent reply has no bytes to read.
        EXPECT_EQ (std::vector<unsigned char> (version->begin() + 2, version->begin() + 11), c.expectedVersionReply);

        int notYet = 0;

        // With completion-polls 3 the first three replies are errors and the fourth ends the loop,
        // leaving notYet at 3. The limit of 10 stops a device that never completes from hanging
        // the test; it then fails on the count instead.
        while (replyCode (exchange (command (targetSection2, cmdCompletion))) == replyError && notYet < 10)
            ++notYet;

        EXPECT_EQ (notYet, c.expectedNotYetCompletions);
    }

    INSTANTIATE_TEST_SUITE_P (Scenario, DeviceSceneTest, ::testing::ValuesIn (deviceSceneCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (ScenarioTest, FaultOnAnotherTargetNamesTheTargetGiven)
    {
        using namespace device_exchange;
        // Two faults on different commands: the first changes the target named in the Version
        // reply, the second removes the device when it gets Leave.
        initialiseWith ("device 1 0x25\nfault 1 0 other-target 0xF2\nfault 9 0 remove\n");

        const auto version = exchange (command (targetDevice, cmdVersion));
        ASSERT_TRUE (version.has_value());
        // Byte 0 of a reply names its target. The command went to targetDevice, so targetSection1
        // here can only come from the fault.
        EXPECT_EQ ((*version)[0], targetSection1);

        EXPECT_FALSE (exchange (command (targetDevice, cmdLeave)).has_value());
        EXPECT_TRUE (presentDevices().empty()) << "the Leave command unplugged the device";
    }

    TEST_F (ScenarioTest, LatencyAndBusyPollsFromTheScene)
    {
        using namespace device_exchange;
        // With two busy polls, the first two BlockStatus commands after the block get the two busy
        // replies in turn, and the third reports the block done.
        initialiseWith ("device 1 0x25\nblock-busy-polls 2\n");

        // The region is prepared before the block is sent into it, and both replies are asserted:
        // without an accepted block the status codes below would mean nothing.
        ASSERT_EQ (replyCode (exchange (withRegion (command (targetSection2, cmdPrepare), 0x1D0000, 0x1000))), replyOk);
        const auto bytes = pseudoRandomBytes (100, 4);
        ASSERT_EQ (replyCode (sendBlock (targetSection2, 0x1D0000, bytes, byteSum (bytes), nullptr)), replyOk);

        std::vector<int> codes;

        for (int i = 0; i < 3; ++i)
            codes.push_back (replyCode (exchange (command (targetSection2, cmdBlockStatus))));

        EXPECT_EQ (codes, (std::vector<int> { replyBusy1, replyBusy2, replyBlockDone }));

        // Far beyond the test's run: the reply is not there yet (and, with no window, never comes).
        HID_Finalize();
        // 600000 ms is ten minutes and the largest latency used here; 600001 is among the
        // malformed lines above.
        initialiseWith ("latency-ms 600000\n");
        EXPECT_FALSE (exchange (command (targetDevice, cmdStatus)).has_value());
    }

    TEST_F (ScenarioTest, FlashDumpIsWrittenAtEachFinishAndAtFinalize)
    {
        using namespace device_exchange;
        const auto dump = folder.getChildFile ("flash dump.bin");
        // The path is padded with spaces as in the record test, so trimming is checked for this
        // keyword too.
        initialiseWith ("device 1 0x25\nflash-dump   " + dump.getFullPathName().toStdString() + "  \n");

        ASSERT_EQ (replyCode (exchange (withRegion (command (targetSection0, cmdPrepare), 0x1D0000, 0x10000))), replyOk);
        const auto bytes = pseudoRandomBytes (1000, 6);
        ASSERT_EQ (replyCode (sendBlock (targetSection1, 0x123456, bytes, byteSum (bytes), nullptr)), replyOk);
        EXPECT_FALSE (dump.exists()) << "nothing is dumped before a Finish";

        // Shared by both checks, so the dump at Finish and the one at HID_Finalize must have the
        // same content. An assertion that fails in here leaves only the lambda, and the test goes
        // on.
        const auto expectDump = [&]
        {
            juce::MemoryBlock contents;
            ASSERT_TRUE (dump.loadFileAsData (contents));
            // The dump is the whole flash, 2 MiB, so an offset in the file equals a flash address.
            ASSERT_EQ (contents.getSize(), (size_t) 0x200000);

            const auto* flash = static_cast<const unsigned char*> (contents.getData());
            // The 1000 bytes fill 0x123456 to 0x12383D. The bytes on either side, 0x123455 and
            // 0x12383E, must still be 0xFF, which catches data that is shifted or too long.
            EXPECT_TRUE (std::equal (bytes.begin(), bytes.end(), flash + 0x123456));
            EXPECT_EQ (flash[0x123455], 0xFF);
            EXPECT_EQ (flash[0x123456 + 1000], 0xFF);
        };

        // Finish gets no reply, so there is nothing to wait for: the file must be complete once
        // the exchange returns.
        EXPECT_FALSE (exchange (command (targetDevice, cmdFinish)).has_value());
        expectDump();

        // Deleted so that the second check can only pass if HID_Finalize writes the file anew.
        ASSERT_TRUE (dump.deleteFile());
        HID_Finalize();
        expectDump();
    }

    //==============================================================================
    // Arrivals and removals the scene times: after so many ms from HID_Start, or after the
    // device answered the Nth command of a kind.
    struct TimedEventCase
    {
        const char* label;
        std::string scene;
        // Read after HID_Initialize but before HID_Start, so it holds the plain device lines and
        // none of the timed arrivals.
        DeviceList devicesBeforeStart;
        // Its length also sets how many Status commands the test sends; an empty list sends none.
        std::vector<int> statusCommands;                    // codes of the Status replies read, -1 none
        std::vector<MessageWindow::Message> messages;       // other than input messages
        DeviceList devicesAtTheEnd;
    };

    void PrintTo (const TimedEventCase& c, std::ostream* os)    { *os << c.label; }

    // ArrivalThenRemoval lists the removal at 60 ms before the arrival at 10 ms, so the times must
    // decide the order, not the lines. 0x1E is 30 ms, showing that times may be hexadecimal. In
    // the Status case both commands are answered and the removal follows 30 ms after the second.
    // The malformed scene must leave device 1 alone, never bring in device 2 and keep both Status
    // replies at 0x80.
    const TimedEventCase timedEventCases[] =
    {
        { "ArrivalAfterStart",
          "arrive-after-ms 30 1 0x25\n",
          {}, {}, { { arrivalMessage, 1 } }, { { 1, 0x25 } } },
        { "RemovalAfterStart",
          "device 1 0x25\ndevice 2 0x25\nremove-after-ms 0x1E 1\n",
          { { 1, 0x25 }, { 2, 0x25 } }, {}, { { removalMessage, 1 } }, { { 2, 0x25 } } },
        { "ArrivalThenRemoval",
          "remove-after-ms 60 4\narrive-after-ms 10 4 16\n",
          {}, {}, { { arrivalMessage, 4 }, { removalMessage, 4 } }, {} },
        { "RemovalAfterAnsweringTheSecondStatus",
          "device 1 0x25\nfault 0 2 remove-after-ms 30\n",
          { { 1, 0x25 } }, { 0x80, 0x80 }, { { removalMessage, 1 } }, {} },
        { "MalformedTimedLinesAreSkipped",
          "device 1 0x25\narrive-after-ms 10 2\narrive-after-ms -1 2 0x25\narrive-after-ms 600001 2 0x25\n"
          "remove-after-ms 10\nremove-after-ms 10 1 0x25\nremove-after-ms x 1\nfault 0 1 remove-after-ms\n"
          "fault 0 1 remove-after-ms 600001\nfault 0 1 repeat 3\nfault 0 1 write-fails 1\n",
          { { 1, 0x25 } }, { 0x80, 0x80 }, {}, { { 1, 0x25 } } },
    };

    class TimedEventTest : public ScenarioTest,
                           public ::testing::WithParamInterface<TimedEventCase> {};

    // The callback is set before HID_Start, so the window is already known when the first timed
    // event falls due.
    TEST_P (TimedEventTest, HappenAfterStartAsTheSceneSays)
    {
        const auto& c = GetParam();
        MessageWindow window;
        initialiseWith (c.scene);
        HID_SetCallback (window.getHandle(), inputMessage, arrivalMessage, removalMessage);

        EXPECT_EQ (presentDevices(), c.devicesBeforeStart) << "nothing happens before HID_Start";
        HID_Start();

        std::vector<int> statusCodes;

        // Sent after HID_Start and before the messages are taken, because a removal tied to a
        // Status reply is only scheduled by these commands.
        for (size_t i = 0; i < c.statusCommands.size(); ++i)
            statusCodes.push_back (device_exchange::replyCode (device_exchange::exchange (
                device_exchange::command (device_exchange::targetDevice, device_exchange::cmdStatus))));

        EXPECT_EQ (statusCodes, c.statusCommands);

        // Waits until the simulator has nothing left to post, up to 5000 ms, so the delayed events
        // are included without a sleep here. The device list is read after this for the same
        // reason.
        auto messages = window.takeMessages();
        // The exchanges above may leave input messages in the list; the table covers arrivals and
        // removals only.
        messages.erase (std::remove_if (messages.begin(), messages.end(),
                                        [] (const MessageWindow::Message& m) { return m.message == inputMessage; }),
                        messages.end());

        EXPECT_EQ (messages, c.messages);
        EXPECT_EQ (presentDevices(), c.devicesAtTheEnd);

        // Stopped and detached here, not in TearDown: the window is a local object and is
        // destroyed before TearDown runs, and nothing may post to its handle after that.
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
    }

    INSTANTIATE_TEST_SUITE_P (Scenario, TimedEventTest, ::testing::ValuesIn (timedEventCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.label); });

    TEST_F (ScenarioTest, TimedEventsAreGoneWithTheScene)
    {
        MessageWindow window;
        initialiseWith ("arrive-after-ms 10 1 0x25\n");
        // The reset falls between reading the scene and HID_Start. The variable is still set, but
        // it is only read at HID_Initialize, so the arrival must not come back.
        SIM_Reset();
        HID_SetCallback (window.getHandle(), inputMessage, arrivalMessage, removalMessage);
        HID_Start();

        // An empty result means that the simulator reported nothing left to post, not merely that
        // 10 ms had yet to pass.
        EXPECT_TRUE (window.takeMessages().empty());
        EXPECT_TRUE (presentDevices().empty());

        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
    }

    TEST_F (ScenarioTest, CommandsIsAnotherNameForRecord)
    {
        const auto record = folder.getChildFile ("commands.txt");
        initialiseWith ("device 1 0x25\ncommands " + record.getFullPathName().toStdString() + "\n");

        // Kept in a variable because its bytes are needed again: the record must hold exactly this
        // command as one line of 128 digits.
        auto status = device_exchange::command (device_exchange::targetDevice, device_exchange::cmdStatus);
        ASSERT_TRUE (device_exchange::exchange (status).has_value());
        EXPECT_EQ (record.loadFileAsString(), toHex (status) + "\n");
    }
}
