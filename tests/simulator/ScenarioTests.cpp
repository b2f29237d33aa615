// The scene file named by DIZEZUVERUDODO_SCENARIO, read at HID_Initialize: the demo's and outside
// tests' only way to steer a library the program loads by itself.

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

namespace
{
    using DeviceList = std::vector<std::pair<int, int>>;

    const char* const scenarioVariable = "DIZEZUVERUDODO_SCENARIO";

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

    DeviceList presentDevices()
    {
        int numbers[128] = {};
        DeviceList devices;
        const auto count = HID_EnumHIDno (numbers);

        for (int i = 0; i < count; ++i)
            devices.emplace_back (numbers[i], HID_GetDeviceType (numbers[i]));

        return devices;
    }

    unsigned int firmwareVersion()
    {
        unsigned char buffer[8] = {};
        HID_GetFirmwareVersion (0x25, buffer, 1);
        return (unsigned int) buffer[0] | ((unsigned int) buffer[1] << 8)
             | ((unsigned int) buffer[2] << 16) | ((unsigned int) buffer[3] << 24);
    }

    juce::String toHex (const std::array<unsigned char, 64>& bytes)
    {
        return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
    }

    //==============================================================================
    class ScenarioTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A space in the folder name: a record path is the whole rest of its line.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("simulator scenario", "");
            ASSERT_TRUE (folder.createDirectory());
            SIM_Reset();
        }

        void TearDown() override
        {
            setScenarioVariable ({});
            HID_Finalize();
            SIM_Reset();
            folder.deleteRecursively();
        }

        // Writes the scene (any bytes) and has the library read it, as the program's opening does.
        void initialiseWith (const std::string& scene)
        {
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
        DeviceList expectedDevices;
        unsigned int expectedVersion;
    };

    void PrintTo (const SceneCase& c, std::ostream* os)    { *os << c.label; }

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

    TEST_P (SceneTest, SetsDevicesAndVersion)
    {
        const auto& c = GetParam();
        initialiseWith (c.scene);

        EXPECT_EQ (presentDevices(), c.expectedDevices);
        EXPECT_EQ (firmwareVersion(), c.expectedVersion);
    }

    INSTANTIATE_TEST_SUITE_P (Scenario, SceneTest, ::testing::ValuesIn (sceneCases),
                              [] (const auto& info) { return std::string (info.param.label); });

    //==============================================================================
    TEST_F (ScenarioTest, AddsToTheSceneAlreadySet)
    {
        SIM_AddDevice (5, 0x25);
        SIM_SetFirmwareVersion (3);
        initialiseWith ("device 1 0x25\n");

        EXPECT_EQ (presentDevices(), (DeviceList { { 5, 0x25 }, { 1, 0x25 } }));
        EXPECT_EQ (firmwareVersion(), 3u);
    }

    TEST_F (ScenarioTest, MissingFileChangesNothing)
    {
        SIM_AddDevice (5, 0x25);
        setScenarioVariable (folder.getChildFile ("no such scene.txt").getFullPathName());
        HID_Initialize (nullptr);

        EXPECT_EQ (presentDevices(), (DeviceList { { 5, 0x25 } }));
    }

    //==============================================================================
    TEST_F (ScenarioTest, RecordAppendsEachReportWrittenToAPresentDeviceAsOneHexLine)
    {
        const auto record = folder.getChildFile ("written reports.txt");
        const std::string earlier = "earlier run\n";
        ASSERT_TRUE (record.replaceWithData (earlier.data(), earlier.size()));

        initialiseWith ("device 1 0x25\nrecord   " + record.getFullPathName().toStdString() + "  \n");

        std::array<unsigned char, 64> first {}, second {};

        for (int i = 0; i < 64; ++i)
        {
            first[(size_t) i] = (unsigned char) (0xA0 + i);
            second[(size_t) i] = (unsigned char) (i + 1);
        }

        ASSERT_NE (HID_Write (1, first.data(), 64), 0);
        ASSERT_EQ (HID_Write (9, first.data(), 64), 0);
        ASSERT_NE (HID_Write (1, second.data(), 10), 0);

        std::array<unsigned char, 64> secondAsKept {};
        std::copy (second.begin(), second.begin() + 10, secondAsKept.begin());

        // Read while the library still has the file open: every line is already there.
        const auto expected = juce::String (earlier) + toHex (first) + "\n" + toHex (secondAsKept) + "\n";
        EXPECT_EQ (record.loadFileAsString(), expected);

        // Back to the start: the recording ends with the scene.
        SIM_Reset();
        SIM_AddDevice (1, 0x25);
        ASSERT_NE (HID_Write (1, first.data(), 64), 0);
        EXPECT_EQ (record.loadFileAsString(), expected);
    }

    TEST_F (ScenarioTest, UnwritableRecordLeavesWritesWorking)
    {
        initialiseWith ("device 1 0x25\nrecord " + folder.getChildFile ("missing folder/record.txt").getFullPathName().toStdString() + "\n");

        const std::array<unsigned char, 64> report {};
        EXPECT_NE (HID_Write (1, report.data(), 64), 0);
        EXPECT_EQ (SIM_WrittenCount(), 1);
    }
}
