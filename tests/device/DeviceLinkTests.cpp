// HidUtil and HidCtrl against the simulated device library. The simulator posts its window
// messages from its own thread, so every effect is awaited: first until the simulator has posted,
// then by running the message loop until the effect shows. Where nothing may happen, the loop
// runs for a fixed short time before looking.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "device/HidCtrl.h"
#include "device/HidUtil.h"
#include "simulator/SimulatorControl.h"
#include "tests/support/MessagePump.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
    // The one type code these tests expect to be taken. 0, 0x11, 0x26 and 0x30 stand for devices
    // that must be passed over, 0x26 being the near miss.
    constexpr int supportedType = 0x25;
    // Upper limit for one wait on the simulator's thread. Running out makes SIM_WaitPosted return
    // 0, which both arrives() and settle() turn into a failure.
    constexpr int postTimeoutMs = 5000;
    // settle() spends this time in full, because there is no condition that could end a wait for
    // nothing.
    constexpr int quietPumpMs = 150;

    using Report = std::array<unsigned char, 64>;

    // Builds 64 bytes that all differ within one report, so a shifted or shortened copy shows up
    // in a comparison. Different seeds give different reports: seed 1 starts 2, 5, 8 and ends with
    // 191.
    Report patternReport (int seed)
    {
        Report r {};

        // The sum is made as an int and then cut to a byte, so larger seeds wrap past 255. With
        // seed 0x50, index 59 gives 80 + 177 + 1 = 258, stored as 2.
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = (unsigned char) (seed + 3 * (int) i + 1);

        return r;
    }

    // The tests compare this with absolute numbers such as 1, which depends on SetUp resetting the
    // simulator first. Tests that care about a later step take the count beforehand and compare
    // the difference.
    int calls (const char* function)        { return SIM_CallCount (function); }

    //==============================================================================
    // Records each event with what HidCtrl showed at that moment, and on which thread it came.
    class RecordingHandler final : public HidHandler
    {
    public:
        // A copy by value, because the HidCtrl goes on changing after the event and the order
        // "state first, then handler" could not be checked from its final state.
        struct Call
        {
            std::string event;
            int connected;
            int firmwareVersion;
            int reportLength;
            Report report;
            // TearDown checks this for the calls of every test that uses the fixture's handler,
            // not just for the test about threads.
            bool onMessageThread;
        };

        // Keeps a reference, so the watched HidCtrl must still exist whenever an event is
        // recorded.
        explicit RecordingHandler (const HidCtrl& ctrlToWatch) : ctrl (ctrlToWatch) {}

        void deviceRemoved() override          { record ("deviceRemoved"); }
        void deviceArrived() override          { record ("deviceArrived"); }
        void inputReportReceived() override    { record ("inputReportReceived"); }

        int count (const std::string& event) const
        {
            return (int) std::count_if (calls.begin(), calls.end(),
                                        [&event] (const Call& c) { return c.event == event; });
        }

        std::vector<Call> calls;

    private:
        // Runs inside the handler call itself, so it sees what a real handler would see at that
        // point. The list has no lock: the tests read it on the thread that pumps the messages,
        // and the events are required to come there too.
        void record (const char* event)
        {
            // The values follow the order of the fields in Call, so a new field there needs its
            // place here as well. The empty braces zero the report until the copy below fills it.
            Call call { event, ctrl.connected.load(), ctrl.firmwareVersion, ctrl.reportLength, {},
                        juce::MessageManager::existsAndIsCurrentThread() };
            // Copies the whole of ctrl.report whatever reportLength says, so Report must be at
            // least as large as that array.
            std::copy (std::begin (ctrl.report), std::end (ctrl.report), call.report.begin());
            // Adding a call may move the earlier ones in memory. A reference taken from
            // calls.back() is therefore good only until the next event.
            calls.push_back (call);
        }

        const HidCtrl& ctrl;
    };

    //==============================================================================
    struct Device
    {
        int number;
        int typeCode;
    };

    // Gives each test a new HidCtrl with a recorder attached to it. A test sets up the simulator,
    // opens the link, provokes something through a SIM_ function, and then uses arrives() for an
    // expected effect or settle() for an expected silence.
    class DeviceLinkTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Must come before anything is added or opened, since devices and call counts left by
            // an earlier test would change what this one finds.
            SIM_Reset();
        }

        void TearDown() override
        {
            // Members are destroyed in reverse order, so the handler goes before ctrl. Closing
            // here takes the handler pointer out of the link while the handler still exists.
            ctrl.close();

            for (const auto& call : handler.calls)
                EXPECT_TRUE (call.onMessageThread) << call.event << " came on another thread";
        }

        // The devices are listed before the link opens, so they are found by the search at opening
        // and not announced as arrivals. The result is false when no supported device was found,
        // although the link itself then stays open.
        bool openWith (const std::vector<Device>& devices)
        {
            for (const auto& d : devices)
                SIM_AddDevice (d.number, d.typeCode);

            return ctrl.open (&handler);
        }

        // After a SIM_ call that posts: waits for the simulator, then for the program to react.
        static bool arrives (const std::function<bool()>& condition)
        {
            // The order matters: the condition is given its chance only once the simulator has
            // finished posting. If that times out, the result is false and the message loop is not
            // run.
            return SIM_WaitPosted (postTimeoutMs) != 0 && testing_support::pumpUntil (condition);
        }

        // For reactions that must not happen: everything posted has had its chance to be handled.
        static void settle()
        {
            // An EXPECT rather than an ASSERT, so that a timeout is reported and the messages are
            // still pumped before the caller looks at the state.
            EXPECT_NE (SIM_WaitPosted (postTimeoutMs), 0);
            testing_support::pumpMessages (quietPumpMs);
        }

        // Gives noDevice both for a link without a HidUtil and for a HidUtil that holds nothing,
        // so tests can ask after a failed open without checking the pointer.
        int heldNumber() const
        {
            return ctrl.util != nullptr ? ctrl.util->deviceNumber.load() : HidUtil::noDevice;
        }

        Report currentReport() const
        {
            Report r {};
            std::copy (std::begin (ctrl.report), std::end (ctrl.report), r.begin());
            return r;
        }

        // Delivers one input report to the held device and waits until the handler has it.
        void receiveReport (const Report& bytes, int length)
        {
            // Counting from the present number lets a test call this several times, or after other
            // reports have come.
            const auto before = handler.count ("inputReportReceived");
            // The last two arguments are the bytes supplied and the length claimed for them. They
            // agree here; InputTest covers the cases where they differ.
            SIM_QueueInput (heldNumber(), bytes.data(), length, length);
            // A failed ASSERT leaves this helper but not the test that called it, so the test goes
            // on to its own checks.
            ASSERT_TRUE (arrives ([&] { return handler.count ("inputReportReceived") == before + 1; }));
        }

        // Declared before the handler, whose initialiser binds a reference to it.
        HidCtrl ctrl;
        RecordingHandler handler { ctrl };
    };

    //==============================================================================
    TEST_F (DeviceLinkTest, NewHidCtrlAndHidUtilAreEmpty)
    {
        const HidCtrl freshCtrl;
        EXPECT_EQ (freshCtrl.handler, nullptr);
        EXPECT_EQ (freshCtrl.util, nullptr);
        EXPECT_EQ (freshCtrl.connected.load(), 0);
        EXPECT_EQ (freshCtrl.firmwareVersion, 0);
        EXPECT_EQ (freshCtrl.reportLength, 0);
        EXPECT_TRUE (std::all_of (std::begin (freshCtrl.report), std::end (freshCtrl.report),
                                  [] (unsigned char b) { return b == 0; }));

        const HidUtil freshUtil;
        EXPECT_EQ (freshUtil.receiver, nullptr);
        EXPECT_EQ (freshUtil.deviceKind, 0);
        EXPECT_EQ (freshUtil.instance, nullptr);
        EXPECT_EQ (freshUtil.window, nullptr);
        // Written as a number where other tests use HidUtil::noDevice, so this also pins the value
        // of the constant.
        EXPECT_EQ (freshUtil.deviceNumber.load(), -1);
    }

    TEST_F (DeviceLinkTest, OpeningWithADevicePresentHoldsItWithoutEvents)
    {
        // Set before opening, because opening with a device present is when the version is read.
        // Four different bytes would reveal a swapped or truncated value.
        SIM_SetFirmwareVersion (0x01020304);
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));

        EXPECT_EQ (ctrl.connected.load(), 1);
        EXPECT_EQ (heldNumber(), 3);
        EXPECT_EQ (ctrl.firmwareVersion, 0x01020304);
        // Opening with a device sets the full length although no report has been read, as the
        // HID_Input count of 0 below confirms. Taking a device on arrival differs: there a read is
        // made and its length is stored.
        EXPECT_EQ (ctrl.reportLength, 64);
        EXPECT_EQ (ctrl.handler, &handler);
        EXPECT_EQ (HidUtil::activeHidUtil, ctrl.util.get());
        EXPECT_EQ (ctrl.util->deviceKind, 1);

        EXPECT_EQ (calls ("HID_Initialize"), 1);
        EXPECT_EQ (calls ("HID_SetCallback"), 1);
        EXPECT_EQ (calls ("HID_Start"), 1);
        EXPECT_EQ (calls ("HID_Input"), 0);

        // An event posted during opening would show only once the loop runs, so the empty list
        // means something only after this.
        settle();
        EXPECT_TRUE (handler.calls.empty());
    }

    TEST_F (DeviceLinkTest, NoDeviceAtStartThenASupportedOneArrives)
    {
        SIM_SetFirmwareVersion (0x00000A0B);
        // False here means that no device was found, not that opening failed.
        EXPECT_FALSE (openWith ({}));
        EXPECT_EQ (ctrl.connected.load(), 0);
        EXPECT_EQ (ctrl.firmwareVersion, 0);
        EXPECT_EQ (heldNumber(), HidUtil::noDevice);
        ASSERT_NE (ctrl.util, nullptr) << "the link must stay open to hear of an arrival";

        const auto readsBefore = calls ("HID_Input");
        SIM_ArriveDevice (5, supportedType);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceArrived") == 1; }));

        EXPECT_EQ (ctrl.connected.load(), 1);
        EXPECT_EQ (ctrl.firmwareVersion, 0x00000A0B);
        EXPECT_EQ (heldNumber(), 5);

        // The handler already sees the device taken, and whatever it had ready read (nothing here).
        const auto& call = handler.calls.back();
        EXPECT_EQ (call.connected, 1);
        EXPECT_EQ (call.firmwareVersion, 0x00000A0B);
        EXPECT_EQ (call.reportLength, 0);
        // A new HidCtrl has a reportLength of 0 anyway, so the length alone would not show that a
        // read took place. The count does: taking the device makes exactly one.
        EXPECT_EQ (calls ("HID_Input"), readsBefore + 1);

        settle();
        EXPECT_EQ (handler.calls.size(), (size_t) 1);
    }

    //==============================================================================
    struct FindCase
    {
        const char* label;
        std::vector<Device> devices;
        // -1 stands for none, because 0 is a valid device number and has a row of its own below.
        int expectedHeld;
    };

    // GoogleTest finds this by the argument's type and prints the label in failure messages
    // instead of the raw bytes of the struct. The other case structs have one for the same reason.
    void PrintTo (const FindCase& c, std::ostream* os)     { *os << c.label; }

    // The row with 9 before 4 separates "first in the list" from "lowest number": both devices are
    // supported and 9 must win.
    const FindCase findCases[] =
    {
        { "noDevices",                     {},                                        -1 },
        { "onlyOtherTypes",                { { 7, 0x11 }, { 8, 0x26 } },              -1 },
        { "typeZeroIsNotSupported",        { { 2, 0 } },                              -1 },
        { "supportedAfterOthers",          { { 7, 0x11 }, { 4, supportedType } },     4 },
        { "firstSupportedInListOrder",     { { 9, supportedType }, { 4, supportedType } }, 9 },
        { "deviceNumberZero",              { { 0, supportedType } },                  0 },
    };

    class FindDeviceTest : public DeviceLinkTest,
                           public ::testing::WithParamInterface<FindCase> {};

    TEST_P (FindDeviceTest, HoldsTheFirstSupportedDevice)
    {
        const auto& c = GetParam();
        const auto found = c.expectedHeld != HidUtil::noDevice;

        // The result of open must agree with whether a device ends up held, so one flag drives
        // both this check and the one on connected.
        EXPECT_EQ (openWith (c.devices), found);
        EXPECT_EQ (heldNumber(), c.expectedHeld);
        EXPECT_EQ (ctrl.connected.load(), found ? 1 : 0);
        EXPECT_EQ (calls ("HID_EnumHIDno"), 1);

        // Asking again while a device is held must not go back to the library.
        EXPECT_EQ (ctrl.util->findDevice(), found);
        // With nothing held, the second call has to look again, which makes 2. Otherwise a device
        // that turned up later could not be found.
        EXPECT_EQ (calls ("HID_EnumHIDno"), found ? 1 : 2);
    }

    // The labels become part of the test names, so they must be unique within a table and use only
    // letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P (DeviceLink, FindDeviceTest, ::testing::ValuesIn (findCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    //==============================================================================
    TEST_F (DeviceLinkTest, MessagesAboutTheOtherSupportedDeviceAreIgnored)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType }, { 4, supportedType } }));
        // The rest of the test depends on 3 being the held device and 4 the ignored one, so it
        // stops here if the choice went the other way.
        ASSERT_EQ (heldNumber(), 3);

        const auto report = patternReport (40);
        SIM_QueueInput (4, report.data(), 16, 16);
        SIM_RemoveDevice (4);
        settle();

        EXPECT_TRUE (handler.calls.empty());
        EXPECT_EQ (ctrl.connected.load(), 1);
        EXPECT_EQ (heldNumber(), 3);
        // A read made for device 4 would show here even if its result were thrown away and no
        // event came of it.
        EXPECT_EQ (calls ("HID_Input"), 0) << "input for another device must not be read";

        // The held device is still heard.
        receiveReport (patternReport (7), 8);
        // Exactly one call in total also rules out a late event from the messages about device 4.
        EXPECT_EQ (handler.calls.size(), (size_t) 1);
    }

    TEST_F (DeviceLinkTest, ArrivalWhileHoldingADeviceDoesNothing)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));
        const auto enumerationsBefore = calls ("HID_EnumHIDno");

        SIM_ArriveDevice (6, supportedType);
        settle();

        // The count stays the same because the held device is enough to answer; the library's list
        // is not walked again.
        EXPECT_EQ (calls ("HID_EnumHIDno"), enumerationsBefore);
        EXPECT_TRUE (handler.calls.empty());
        EXPECT_EQ (heldNumber(), 3);
        EXPECT_EQ (ctrl.connected.load(), 1);
    }

    TEST_F (DeviceLinkTest, ArrivalWithOnlyOtherTypesDoesNothing)
    {
        ASSERT_FALSE (openWith ({ { 2, 0x11 } }));
        const auto enumerationsBefore = calls ("HID_EnumHIDno");

        SIM_ArriveDevice (6, 0x30);
        // The new enumeration shows that the arrival message was handled. Without this wait, the
        // checks below could pass simply because nothing had been processed yet.
        ASSERT_TRUE (arrives ([&] { return calls ("HID_EnumHIDno") == enumerationsBefore + 1; }));
        settle();

        EXPECT_TRUE (handler.calls.empty());
        EXPECT_EQ (heldNumber(), HidUtil::noDevice);
        EXPECT_EQ (ctrl.connected.load(), 0);
    }

    TEST_F (DeviceLinkTest, AfterRemovalTheNextArrivalTakesTheRemainingDevice)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType }, { 4, supportedType } }));

        SIM_RemoveDevice (3);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceRemoved") == 1; }));

        // Device 4 was listed from the start, so the message is posted by hand. It carries 0 while
        // device 4 gets taken, which shows that the device comes from a new search and not from
        // the number in the message.
        SIM_PostMessage (HidUtil::arrivalMessage, 0);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceArrived") == 1; }));

        EXPECT_EQ (heldNumber(), 4);
        EXPECT_EQ (ctrl.connected.load(), 1);
    }

    //==============================================================================
    struct StrayRemovalCase
    {
        const char* label;
        std::vector<Device> devices;
        int removedNumber;
    };

    void PrintTo (const StrayRemovalCase& c, std::ostream* os)     { *os << c.label; }

    // The -1 rows matter because -1 is also noDevice. With nothing held, a plain comparison of the
    // message's number with the held one would match and report a removal that did not happen.
    const StrayRemovalCase strayRemovalCases[] =
    {
        { "anotherPresentDevice",   { { 3, supportedType }, { 4, 0x11 } }, 4 },
        { "aNumberNeverSeen",       { { 3, supportedType } },             9 },
        { "minusOneWithNoneHeld",   {},                                   -1 },
        { "minusOneWhileHolding",   { { 3, supportedType } },             -1 },
    };

    class StrayRemovalTest : public DeviceLinkTest,
                             public ::testing::WithParamInterface<StrayRemovalCase> {};

    TEST_P (StrayRemovalTest, IsIgnored)
    {
        const auto& c = GetParam();
        // The result is left unchecked because one row opens with no device at all. The state is
        // compared with what it was before the message instead.
        openWith (c.devices);
        const auto heldBefore = heldNumber();
        const auto connectedBefore = ctrl.connected.load();

        SIM_PostMessage (HidUtil::removalMessage, c.removedNumber);
        settle();

        EXPECT_TRUE (handler.calls.empty());
        EXPECT_EQ (heldNumber(), heldBefore);
        EXPECT_EQ (ctrl.connected.load(), connectedBefore);
    }

    INSTANTIATE_TEST_SUITE_P (DeviceLink, StrayRemovalTest, ::testing::ValuesIn (strayRemovalCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    //==============================================================================
    TEST_F (DeviceLinkTest, RemovalOfTheHeldDeviceClearsTheStateBeforeTheHandlerHears)
    {
        // A version other than 0 and a received report give the link something to lose; otherwise
        // the zeros checked after the removal would prove nothing.
        SIM_SetFirmwareVersion (0x0305);
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));
        receiveReport (patternReport (1), 20);

        SIM_RemoveDevice (3);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceRemoved") == 1; }));

        // All checks through this reference come before the device returns, since recording that
        // arrival may move the list's elements.
        const auto& call = handler.calls.back();
        EXPECT_EQ (call.connected, 0);
        EXPECT_EQ (call.firmwareVersion, 0);
        EXPECT_EQ (call.reportLength, 0);
        EXPECT_EQ (call.report, Report {});
        EXPECT_EQ (heldNumber(), HidUtil::noDevice);

        // Once gone, the device can come back any number of times.
        SIM_ArriveDevice (3, supportedType);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceArrived") == 1; }));
        EXPECT_EQ (ctrl.connected.load(), 1);
        // The version was cleared on removal, so finding it again shows that it is read anew for
        // each device taken.
        EXPECT_EQ (ctrl.firmwareVersion, 0x0305);
        EXPECT_EQ (heldNumber(), 3);
    }

    //==============================================================================
    struct InputCase
    {
        const char* label;
        int length;
        // What the simulator reports as the length, which may exceed the 64 bytes a report can
        // hold.
        int claimedLength;
        int expectedStored;
    };

    void PrintTo (const InputCase& c, std::ostream* os)     { *os << c.label; }

    // The stored length is the claimed one limited to 64: a claim of 10 stays 10, while 100 and
    // 4096 both become 64.
    const InputCase inputCases[] =
    {
        { "oneByte",             1,  1,   1 },
        { "partialReport",       10, 10,  10 },
        { "fullReport",          64, 64,  64 },
        { "claimsMoreThan64",    64, 100, 64 },
        { "claimsFarMore",       64, 4096, 64 },
    };

    class InputTest : public DeviceLinkTest,
                      public ::testing::WithParamInterface<InputCase> {};

    TEST_P (InputTest, StoresTheReportBeforeTheHandlerHears)
    {
        const auto& c = GetParam();
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));

        // The case's length serves as the seed, so the data varies with it: length 1 starts with
        // 2, length 10 with 11.
        const auto bytes = patternReport (c.length);
        SIM_QueueInput (3, bytes.data(), c.length, c.claimedLength);
        ASSERT_TRUE (arrives ([&] { return handler.count ("inputReportReceived") == 1; }));

        const auto& call = handler.calls.back();
        EXPECT_EQ (call.reportLength, c.expectedStored);
        // Compares just the stored part. For a short report this says nothing about the bytes
        // after it.
        EXPECT_TRUE (std::equal (bytes.begin(), bytes.begin() + c.expectedStored, call.report.begin()));
        EXPECT_EQ (ctrl.reportLength, c.expectedStored);
        EXPECT_EQ (ctrl.connected.load(), 1);
    }

    INSTANTIATE_TEST_SUITE_P (DeviceLink, InputTest, ::testing::ValuesIn (inputCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    // taskkill without /F sends WM_CLOSE to every top-level window of the process, this hidden
    // one included: the device's replies must go on arriving.
    TEST_F (DeviceLinkTest, ACloseRequestLeavesTheCallbackWindowWorking)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));
        // Kept from before the close request, so that the check below asks about the same window.
        auto* window = ctrl.util->window;
        ASSERT_NE (window, nullptr);

        PostMessageA (window, WM_CLOSE, 0, 0);
        settle();

       #if JUCE_WINDOWS
        EXPECT_TRUE (IsWindow (window));
       #endif
        // Receiving a report shows that the window still does its work, on platforms without
        // IsWindow too.
        receiveReport (patternReport (8), 8);
        EXPECT_EQ (handler.count ("inputReportReceived"), 1);
    }

    TEST_F (DeviceLinkTest, EmptyReadLeavesTheReportAndTellsNobody)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));
        receiveReport (patternReport (5), 12);
        // Taken after a real report of 12 bytes, so an empty read that cleared or overwrote
        // anything would make a difference.
        const auto reportBefore = currentReport();
        const auto readsBefore = calls ("HID_Input");

        SIM_QueueInput (3, nullptr, 0, 0);
        // Waits for the read itself, as an empty read leaves no event to wait for.
        ASSERT_TRUE (arrives ([&] { return calls ("HID_Input") == readsBefore + 1; }));
        settle();

        EXPECT_EQ (handler.count ("inputReportReceived"), 1);
        EXPECT_EQ (currentReport(), reportBefore);
        EXPECT_EQ (ctrl.reportLength, 12);
    }

    TEST_F (DeviceLinkTest, InputMessageWithNothingToReadTellsNobody)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));
        const auto readsBefore = calls ("HID_Input");

        // Sends the notice for the held device without queuing any data, so the read that follows
        // comes back with nothing.
        SIM_PostMessage (HidUtil::inputMessage, 3);
        ASSERT_TRUE (arrives ([&] { return calls ("HID_Input") == readsBefore + 1; }));
        settle();

        EXPECT_TRUE (handler.calls.empty());
        // Still the 64 set by opening. A read that yields nothing must not store its 0 as the new
        // length.
        EXPECT_EQ (ctrl.reportLength, 64);
    }

    //==============================================================================
    enum class WriteSetup { asOpened, markDisconnected, forgetDevice, closeLink };

    struct WriteCase
    {
        const char* label;
        std::vector<Device> devices;
        // The state the link is brought into between opening and writing.
        WriteSetup setup;
        bool nullData;
        bool expectedSent;
    };

    void PrintTo (const WriteCase& c, std::ostream* os)     { *os << c.label; }

    // A write needs data, the connected flag and a held device. The rows after the first take
    // these away in turn, in some cases leaving the flag and the held device in disagreement on
    // purpose.
    const WriteCase writeCases[] =
    {
        { "deviceHeld",               { { 3, supportedType } }, WriteSetup::asOpened,         false, true },
        { "noSupportedDevice",        { { 3, 0x11 } },          WriteSetup::asOpened,         false, false },
        { "heldButNotConnected",      { { 3, supportedType } }, WriteSetup::markDisconnected, false, false },
        { "nullData",                 { { 3, supportedType } }, WriteSetup::asOpened,         true,  false },
        { "connectedButNoneHeld",     { { 3, supportedType } }, WriteSetup::forgetDevice,     false, false },
        { "closedLinkStillConnected", { { 3, supportedType } }, WriteSetup::closeLink,        false, false },
    };

    class WriteTest : public DeviceLinkTest,
                      public ::testing::WithParamInterface<WriteCase> {};

    TEST_P (WriteTest, SendsOnlyToAHeldConnectedDevice)
    {
        const auto& c = GetParam();
        openWith (c.devices);

        switch (c.setup)
        {
            case WriteSetup::asOpened:
                break;

            case WriteSetup::markDisconnected:
                // The HidUtil still holds device 3, so it must be HidCtrl's own flag that stops
                // the write.
                ctrl.connected = 0;
                ASSERT_EQ (heldNumber(), 3);
                break;

            case WriteSetup::forgetDevice:
                // The reverse case: connected remains 1, so the refusal has to come from the
                // HidUtil having no device.
                ASSERT_TRUE (ctrl.util->forgetDevice());
                ASSERT_EQ (ctrl.connected.load(), 1);
                break;

            case WriteSetup::closeLink:
                // Closing removes the HidUtil but leaves the flag at 1, so write must cope with a
                // null util and cannot go by connected alone.
                ctrl.close();
                ASSERT_EQ (ctrl.connected.load(), 1) << "closing keeps connected as it was";
                break;
        }

        const auto data = patternReport (0x30);
        EXPECT_EQ (ctrl.write (c.nullData ? nullptr : data.data()), c.expectedSent);

        // Checked apart from the return value, so that a write reported as refused but sent anyway
        // is caught. It also guards the access to entry 0 below.
        ASSERT_EQ (SIM_WrittenCount(), c.expectedSent ? 1 : 0);

        if (c.expectedSent)
        {
            Report sent {};
            int deviceNumber = -1;
            // 64 is the full report size: write takes no length and sends the whole array.
            EXPECT_EQ (SIM_GetWritten (0, sent.data(), &deviceNumber), 64);
            EXPECT_EQ (deviceNumber, 3);
            EXPECT_EQ (sent, data);
        }
    }

    INSTANTIATE_TEST_SUITE_P (DeviceLink, WriteTest, ::testing::ValuesIn (writeCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    TEST_F (DeviceLinkTest, WriteWorksFromAnotherThread)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));

        const auto data = patternReport (0x50);
        bool sent = false;
        std::thread worker ([&] { sent = ctrl.write (data.data()); });
        // Joining first makes the plain bool safe to read afterwards. This thread runs no messages
        // while it waits, so a write that depended on the message loop would not finish.
        worker.join();

        EXPECT_TRUE (sent);
        ASSERT_EQ (SIM_WrittenCount(), 1);
        Report recorded {};
        SIM_GetWritten (0, recorded.data(), nullptr);
        EXPECT_EQ (recorded, data);
    }

    //==============================================================================
    enum class OpenAs { withDevice, withoutDevice, never };
    enum class Ending { closeTwice, closeThenDestroy, destroyOnly };

    struct CloseCase
    {
        const char* label;
        OpenAs openAs;
        Ending ending;
        // Expected separately for HID_Stop and HID_Finalize. Opening without a device still needs
        // one of each, as the library was started; a link that was not opened needs none.
        int expectedLibraryCloses;
    };

    void PrintTo (const CloseCase& c, std::ostream* os)     { *os << c.label; }

    const CloseCase closeCases[] =
    {
        { "closeTwice",                    OpenAs::withDevice,    Ending::closeTwice,       1 },
        { "closeThenDestroy",              OpenAs::withDevice,    Ending::closeThenDestroy, 1 },
        { "destroyOnly",                   OpenAs::withDevice,    Ending::destroyOnly,      1 },
        { "openWithoutDeviceCloseTwice",   OpenAs::withoutDevice, Ending::closeTwice,       1 },
        { "neverOpened",                   OpenAs::never,         Ending::closeThenDestroy, 0 },
    };

    class CloseTest : public DeviceLinkTest,
                      public ::testing::WithParamInterface<CloseCase> {};

    TEST_P (CloseTest, ReleasesTheLibraryOnce)
    {
        const auto& c = GetParam();

        if (c.openAs == OpenAs::withDevice)
            SIM_AddDevice (3, supportedType);

        // A link of its own, because the test has to destroy it before counting. The fixture's
        // ctrl stays unopened here, so it adds nothing to the counts.
        auto link = std::make_unique<HidCtrl>();

        if (c.openAs != OpenAs::never)
            link->open (&handler);

        // destroyOnly skips this block, leaving all of the closing to the destructor.
        if (c.ending != Ending::destroyOnly)
        {
            link->close();
            EXPECT_EQ (link->handler, nullptr);
            EXPECT_EQ (link->util, nullptr);
            EXPECT_EQ (HidUtil::activeHidUtil, nullptr);
        }

        if (c.ending == Ending::closeTwice)
            link->close();

        // The destructor must close a link that is still open and leave an already closed one
        // alone; the counts below would show either a missing or a second release.
        link.reset();

        EXPECT_EQ (calls ("HID_Stop"), c.expectedLibraryCloses);
        EXPECT_EQ (calls ("HID_Finalize"), c.expectedLibraryCloses);
        // One call comes from opening and one from closing, hence twice the number of closes.
        EXPECT_EQ (calls ("HID_SetCallback"), 2 * c.expectedLibraryCloses);
        EXPECT_EQ (HidUtil::activeHidUtil, nullptr);
    }

    INSTANTIATE_TEST_SUITE_P (DeviceLink, CloseTest, ::testing::ValuesIn (closeCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    //==============================================================================
    TEST_F (DeviceLinkTest, SecondHidUtilIsRefusedAndChangesNothing)
    {
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));
        // Kept as a plain pointer so its identity can be compared after each refused attempt.
        auto* const first = ctrl.util.get();
        ASSERT_EQ (HidUtil::activeHidUtil, first);

        HidCtrl otherCtrl;
        RecordingHandler otherHandler (otherCtrl);

        {
            // The inner block ends this object's life before the next check, so its destructor
            // runs while the first link is open.
            HidUtil second;
            EXPECT_FALSE (second.open (&otherHandler));
            EXPECT_EQ (second.receiver, nullptr);
            EXPECT_EQ (second.deviceKind, 0);
            EXPECT_EQ (second.instance, nullptr);
            EXPECT_EQ (second.window, nullptr);
            EXPECT_EQ (second.deviceNumber.load(), HidUtil::noDevice);
        }

        // A refused HidUtil's own closing (here its destruction) must leave the open one alone.
        EXPECT_EQ (HidUtil::activeHidUtil, first);

        const auto data = patternReport (1);
        EXPECT_FALSE (otherCtrl.open (&otherHandler));
        // A HidCtrl whose open is refused drops its HidUtil, unlike one that merely found no
        // device and keeps it to hear of arrivals.
        EXPECT_EQ (otherCtrl.util, nullptr);
        EXPECT_EQ (otherCtrl.handler, nullptr);
        EXPECT_EQ (otherCtrl.connected.load(), 0);
        EXPECT_FALSE (otherCtrl.write (data.data()));
        EXPECT_EQ (SIM_WrittenCount(), 0);

        EXPECT_EQ (HidUtil::activeHidUtil, first);
        // Both counts are from the first link's opening, so the two refusals happened before the
        // library was touched.
        EXPECT_EQ (calls ("HID_Initialize"), 1);
        EXPECT_EQ (calls ("HID_SetCallback"), 1);
        EXPECT_EQ (heldNumber(), 3);

        // Events still reach the first link.
        SIM_RemoveDevice (3);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceRemoved") == 1; }));
        EXPECT_TRUE (otherHandler.calls.empty());
    }

    TEST_F (DeviceLinkTest, HidUtilWithoutADeviceAsksTheLibraryNothing)
    {
        HidUtil util;
        // A valid buffer, so that the missing device is the reason for the refusals and not a null
        // pointer.
        unsigned char buffer[64] = {};

        EXPECT_EQ (util.read (buffer), 0);
        EXPECT_FALSE (util.write (buffer));
        EXPECT_EQ (util.firmwareVersion(), 0);
        EXPECT_FALSE (util.forgetDevice());

        EXPECT_EQ (calls ("HID_Input"), 0);
        EXPECT_EQ (calls ("HID_Write"), 0);
        EXPECT_EQ (calls ("HID_GetFirmwareVersion"), 0);
    }

    TEST_F (DeviceLinkTest, HidUtilRefusesNullBuffers)
    {
        // Here a device is held, which leaves the null buffer as the only reason to refuse. The
        // calls go to the HidUtil directly to test its own check rather than HidCtrl's.
        ASSERT_TRUE (openWith ({ { 3, supportedType } }));

        EXPECT_EQ (ctrl.util->read (nullptr), 0);
        EXPECT_FALSE (ctrl.util->write (nullptr));
        EXPECT_EQ (calls ("HID_Input"), 0);
        EXPECT_EQ (calls ("HID_Write"), 0);
    }

    //==============================================================================
    TEST_F (DeviceLinkTest, EveryHandlerCallComesOnTheMessageThread)
    {
        // Starting without a device lets one test run through all three kinds of event: arrival,
        // input and removal.
        ASSERT_FALSE (openWith ({}));

        SIM_ArriveDevice (5, supportedType);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceArrived") == 1; }));

        const auto bytes = patternReport (9);
        SIM_QueueInput (5, bytes.data(), 64, 64);
        ASSERT_TRUE (arrives ([&] { return handler.count ("inputReportReceived") == 1; }));

        SIM_RemoveDevice (5);
        ASSERT_TRUE (arrives ([&] { return handler.count ("deviceRemoved") == 1; }));

        // Without the exact count, the loop below would pass on an empty list.
        ASSERT_EQ (handler.calls.size(), (size_t) 3);

        for (const auto& call : handler.calls)
            EXPECT_TRUE (call.onMessageThread) << call.event;
    }
}
