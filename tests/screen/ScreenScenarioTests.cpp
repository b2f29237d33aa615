// The main component's screens as the user meets them: the real component, its real worker and
// device link, against the simulated device, driven only by clicks. Each row sets a scene, acts,
// waits until the screen shows the state it should end in, and then reads everything the user can
// see, together with what reached the device and whether the program asked to end.

#include <gtest/gtest.h>

#include "simulator/SimulatorControl.h"
#include "tests/support/MessagePump.h"
#include "tests/screen/ScreenSupport.h"
#include "tests/support/UpdaterHarness.h"

#include <functional>
#include <iostream>
#include <vector>

namespace
{
    using screen_support::showsWarningIcon;

    using Scene = UpdaterHarness::Scene;

    constexpr int fullUpdateTimeoutMs = 300000;
    constexpr int firmwareEnd = 0x1E0000;   // the three sections end here, on the device as in the file

    // Command codes, for the faults.
    constexpr int statusCommand = 0x00, versionCommand = 0x01, dataCommand = 0x03, checksumCommand = 0x04,
                  blockStatusCommand = 0x05;

    //==============================================================================
    Scene everyday()                        { return {}; }

    Scene withImage (const ImageBuilder& image)
    {
        Scene s;
        s.image = image;
        return s;
    }

    Scene withoutImage()
    {
        Scene s;
        s.image.reset();
        return s;
    }

    Scene withoutDevice()
    {
        Scene s;
        s.devicePresent = false;
        return s;
    }

    Scene withDeviceVersion (juce::uint8 b0, juce::uint8 b1, juce::uint8 b2, juce::uint8 b3)
    {
        Scene s;
        s.deviceVersionBytes = { b0, b1, b2, b3 };
        return s;
    }

    // The device already holds the image's first section: its stamp is the image's.
    Scene withDeviceHoldingFirstSection()
    {
        Scene s;
        s.deviceStamp = s.image->getWrittenStamp();
        return s;
    }

    //==============================================================================
    enum class Act
    {
        ok,             // the OK button, whatever its caption (OK or Start)
        close,          // the Cancel button, whatever its caption (Cancel or Close)
        awaitReady,     // until the Ready screen shows
        awaitEnd,       // until the worker has ended on Complete or a result code
        deleteImage,    // the image file goes away
        unplug,         // the device is unplugged, and the program has heard of it
        plugIn,         // the device is plugged in, and the program has heard of it
        stallSecondSection   // once the first section is written, every later block stays busy
    };

    constexpr int firstSectionBlocks = 5;

    // Where a shown button stands is buttonBounds' (its numbers are checked with the tables).
    struct ButtonShown
    {
        bool visible;
        const char* caption;
        ButtonPlace place;
    };

    const ButtonShown hidden { false, "", ButtonPlace::hidden };

    constexpr int notLooked = -1;

    struct ScreenCase
    {
        const char* label;
        Scene scene;
        std::function<void()> device;               // faults and behaviour, set after the harness reset the simulator
        std::vector<Act> actions;

        int screen;                                 // the state whose screen the row ends on
        std::vector<juce::String> fragments;        // in the message area
        ButtonShown ok, cancel;
        bool languageBox;
        bool progressBar;
        juce::uint32 barColour;                     // 0: not looked at
        const char* focus;                          // the child that holds the keyboard focus; nullptr: not looked at
        int quitRequests;                           // by the time the screen has settled: "at once"
        int writtenByLastClick;                     // reports written since just before the last click
        int blocksWritten;                          // blocks the device took into its flash
    };

    const char* const idleTitle    = "Update Start";
    const char* const idlePrompt   = "Please USB-B Conect & Push OK Button.";
    const char* const fileError    = "There is an error in the update file.";
    const char* const notConnected = "Your KELDAR BRIMO is not connected.";
    const char* const intro        = "Updates the version of your KELDAR BRIMO firmware.";
    const char* const updating     = "Updating your KELDAR BRIMO firmware.";
    const char* const pleaseWait   = "Please wait for a few moments until the update process is complete.";
    const char* const complete     = "The update of your version of the KELDAR BRIMO firmware is now complete.";
    const char* const generalError = "An error has occurred.";
    const char* const notUpdated   = "It was not possible to update the program.";

    const ButtonShown okRight    { true, "OK", ButtonPlace::right };
    const ButtonShown startRight { true, "Start", ButtonPlace::right };
    const ButtonShown cancelLeft { true, "Cancel", ButtonPlace::left };
    const ButtonShown closeLeft  { true, "Close", ButtonPlace::left };
    const ButtonShown closeRight { true, "Close", ButtonPlace::right };

    // The bar's background: pink from the first section on when the update began with it, dark
    // when it began with a later one.
    constexpr juce::uint32 pinkBar = 0xfffa32c8, darkBar = 0xff080808;

    const std::vector<Act> start { Act::ok, Act::awaitReady, Act::ok };

    std::vector<Act> then (std::vector<Act> first, std::initializer_list<Act> more)
    {
        first.insert (first.end(), more);
        return first;
    }

    // A failure screen's rows differ only in their scene, actions and code.
    ScreenCase failure (const char* label, Scene scene, std::function<void()> device, std::vector<Act> actions,
                        int code, const char* text, const char* shownCode, int blocks)
    {
        std::vector<juce::String> fragments { text };

        if (juce::String (text) == generalError)
            fragments.push_back (notUpdated);

        fragments.push_back (juce::String ("Error ID:\t") + shownCode);

        return { label, std::move (scene), std::move (device), std::move (actions), (code), fragments,
                 hidden, closeRight, false, false, 0, "Cancel", 0, notLooked, blocks };
    }

    void nothing() {}

    std::vector<ScreenCase> screenCases()
    {
        const auto fault = [] (int command, int occurrence, int kind, int value)
        {
            return [=] { SIM_SetFault (command, occurrence, kind, value); };
        };

        const auto busyBlocks = [] { SIM_SetBusyPolls (1000000, 0); };

        return
        {
            { "Idle screen at start", everyday(), nothing, {},
              (Idle), { idleTitle, idlePrompt }, okRight, cancelLeft, true, false, 0, "OK", 0, notLooked, 0 },

            { "Cancel in Idle quits at once and sends nothing", everyday(), nothing, { Act::close },
              (Idle), { idleTitle, idlePrompt }, okRight, cancelLeft, true, false, 0, "OK", 1, 0, 0 },

            failure ("OK without an image file", withoutImage(), nothing, { Act::ok }, ImageMissing, fileError, "0x0E01", 0),
            failure ("image one byte short", withImage (ImageBuilder().withSize (0x1FFFFF)), nothing, { Act::ok }, ImageSizeWrong, fileError, "0x0E03", 0),
            failure ("image with a month 13 stamp", withImage (ImageBuilder().withBadStamp()), nothing, { Act::ok }, ImageStampInvalid, fileError, "0x0E04", 0),
            failure ("image with a malformed version text", withImage (ImageBuilder().withBadVersion()), nothing, { Act::ok }, ImageStampInvalid, fileError, "0x0E04", 0),
            failure ("image with a wrong CRC", withImage (ImageBuilder().withBadCrc()), nothing, { Act::ok }, ImageCrcWrong, fileError, "0x0E05", 0),
            failure ("OK without a device", withoutDevice(), nothing, { Act::ok }, NoDevice, notConnected, "0x0E21", 0),

            { "device plugged in after the start is found by OK", withoutDevice(), nothing, { Act::plugIn, Act::ok, Act::awaitReady },
              (Ready), { intro, "Current Version: Ver. 1.02", "Update Version: Ver. 1.10" },
              startRight, closeLeft, false, false, 0, "OK", 0, notLooked, 0 },

            failure ("OK after the device was unplugged in Idle", everyday(), nothing, { Act::unplug, Act::ok }, NoDevice, notConnected, "0x0E21", 0),

            { "Close without a device quits at once and sends nothing", withoutDevice(), nothing, { Act::ok, Act::close },
              (NoDevice), { notConnected, "Error ID:\t0x0E21" }, hidden, closeRight, false, false, 0, "Cancel", 1, 0, 0 },

            { "Ready shows the device's and the image's versions", everyday(), nothing, { Act::ok, Act::awaitReady },
              (Ready), { intro, "Current Version: Ver. 1.02", "Update Version: Ver. 1.10" },
              startRight, closeLeft, false, false, 0, "OK", 0, notLooked, 0 },

            { "Ready with a device that never had a version shows 0.00", withDeviceVersion (0xFF, 0xFF, 0xFF, 0xFF), nothing,
              { Act::ok, Act::awaitReady },
              (Ready), { intro, "Current Version: Ver. 0.00", "Update Version: Ver. 1.10" },
              startRight, closeLeft, false, false, 0, "OK", 0, notLooked, 0 },

            { "transfer of the first section", everyday(), busyBlocks, start,
              (BlockWait), { updating, pleaseWait }, hidden, hidden, false, true, pinkBar, nullptr, 0, notLooked, 1 },

            { "transfer when the device holds the first section", withDeviceHoldingFirstSection(), busyBlocks, start,
              (BlockWait), { updating, pleaseWait }, hidden, hidden, false, true, darkBar, nullptr, 0, notLooked, 1 },

            { "transfer of the second section after the first", everyday(), nothing, then (start, { Act::stallSecondSection }),
              (BlockWait), { updating, pleaseWait }, hidden, hidden, false, true, pinkBar, nullptr, 0, notLooked, 6 },

            { "Complete, then OK quits at once", everyday(), nothing, then (start, { Act::awaitEnd, Act::ok }),
              (Complete), { complete }, okRight, hidden, false, false, 0, "OK", 1, 0, 16 },

            failure ("device version text 1,00", withDeviceVersion ('1', ',', '0', '0'), nothing, { Act::ok }, DeviceStampInvalid, generalError, "0x0E11", 0),
            failure ("status answered with error 1", everyday(), fault (statusCommand, 1, SIM_FAULT_ERROR, 1), { Act::ok }, DeviceError1, generalError, "0x0E31", 0),
            // The bytes checked at OK are the ones sent: the file is not needed after the check.
            { "image gone before the transfer, the checked image is written all the same", everyday(), nothing,
              { Act::ok, Act::awaitReady, Act::deleteImage, Act::ok, Act::awaitEnd },
              (Complete), { complete }, okRight, hidden, false, false, 0, "OK", 0, notLooked, 16 },
            failure ("checksum answered with error 2", everyday(), fault (checksumCommand, 1, SIM_FAULT_ERROR, 2), start, DeviceError2, generalError, "0x0E33", 1),
            failure ("block status answered with error 3", everyday(), fault (blockStatusCommand, 1, SIM_FAULT_ERROR, 3), start, DeviceError3, generalError, "0x0E34", 1),
            failure ("status answered with error 4", everyday(), fault (statusCommand, 1, SIM_FAULT_ERROR, 4), { Act::ok }, DeviceError4, generalError, "0x0E35", 0),
            failure ("status never answered", everyday(), fault (statusCommand, 1, SIM_FAULT_NO_REPLY, 0), { Act::ok }, ReplyTimeout, generalError, "0x0E36", 0),
            failure ("device unplugged on the Ready screen", everyday(), nothing, { Act::ok, Act::awaitReady, Act::unplug }, DeviceRemoved, generalError, "0x0E37", 0),
            failure ("device unplugged after a failure changes nothing", everyday(), fault (statusCommand, 1, SIM_FAULT_ERROR, 1),
                     { Act::ok, Act::awaitEnd, Act::unplug }, DeviceError1, generalError, "0x0E31", 0),
            failure ("device removed during the transfer", everyday(), fault (dataCommand, 100, SIM_FAULT_REMOVE, 0), start, DeviceRemoved, generalError, "0x0E37", 0),
            failure ("version answered with another code", everyday(), fault (versionCommand, 1, SIM_FAULT_CODE, 0x80), { Act::ok }, ProtocolError, generalError, "0x0E41", 0),
            failure ("status answered for another target", everyday(), fault (statusCommand, 1, SIM_FAULT_OTHER_TARGET, 0), { Act::ok }, ProtocolError, generalError, "0x0E41", 0),
            failure ("status answered with error 5", everyday(), fault (statusCommand, 1, SIM_FAULT_ERROR, 5), { Act::ok }, ProtocolError, generalError, "0x0E41", 0),

            { "Close after the removal quits at once and sends nothing", everyday(), fault (dataCommand, 100, SIM_FAULT_REMOVE, 0),
              then (start, { Act::awaitEnd, Act::close }),
              (DeviceRemoved), { generalError, "Error ID:\t0x0E37" }, hidden, closeRight, false, false, 0, "Cancel", 1, 0, 0 },

            { "Close after a device error quits at once without the Leave command", everyday(), fault (statusCommand, 1, SIM_FAULT_ERROR, 1),
              { Act::ok, Act::awaitEnd, Act::close },
              (DeviceError1), { generalError, "Error ID:\t0x0E31" }, hidden, closeRight, false, false, 0, "Cancel", 1, 0, 0 },
        };
    }

    //==============================================================================
    juce::String hex (int value)    { return "0x" + juce::String::toHexString (value).toUpperCase(); }

    // Bytes in the device's flash that are neither erased nor the image's own.
    int foreignFlashBytes (const juce::MemoryBlock& image)
    {
        std::vector<juce::uint8> flash ((size_t) firmwareEnd);

        if (image.getSize() < flash.size() || SIM_ReadFlash (0, flash.data(), firmwareEnd) != firmwareEnd)
            return -1;

        const auto* expected = static_cast<const juce::uint8*> (image.getData());
        int foreign = 0;

        for (size_t i = 0; i < flash.size(); ++i)
            if (flash[i] != 0xFF && flash[i] != expected[i])
                ++foreign;

        return foreign;
    }

    void expectButton (UpdaterHarness& harness, const char* name, const ButtonShown& expected)
    {
        const auto shown = harness.button (name);
        EXPECT_EQ (shown.visible, expected.visible) << name;

        if (expected.visible && shown.visible)
        {
            EXPECT_EQ (shown.caption, juce::String (expected.caption)) << name;
            const auto& content = harness.component();
            EXPECT_EQ (shown.bounds, buttonBounds (expected.place, content.getWidth(), content.getHeight())) << name;
        }
    }

    // Performs one action; false when it could not be done as a person would (a hidden button, a
    // screen that never came).
    bool perform (UpdaterHarness& harness, Act act, int& writtenBeforeClick)
    {
        switch (act)
        {
            case Act::ok:
                writtenBeforeClick = SIM_WrittenCount();
                return harness.clickOk();

            case Act::close:
                writtenBeforeClick = SIM_WrittenCount();
                return harness.clickCancel();

            case Act::awaitReady:
                return harness.awaitScreen (Ready);

            case Act::awaitEnd:
                return harness.awaitScreen ([] (int s) { return s == Complete || isResultCode (s); }, fullUpdateTimeoutMs);

            case Act::deleteImage:
                return harness.imageFile().deleteFile();

            case Act::unplug:
                SIM_RemoveDevice (UpdaterHarness::deviceNumber);
                harness.settleDevice();
                return true;

            case Act::plugIn:
                SIM_ArriveDevice (UpdaterHarness::deviceNumber, UpdaterHarness::supportedDeviceType);
                harness.settleDevice();
                return true;

            case Act::stallSecondSection:
                // Each block needs thousands of answers, each handled here: the next block cannot
                // reach its checksum before the device has been told.
                if (! testing_support::pumpUntil ([] { return SIM_BlocksWritten() >= firstSectionBlocks; }, fullUpdateTimeoutMs))
                    return false;

                SIM_SetBusyPolls (1000000, 0);

                // The last block of the first section may still be awaited; the screen to look at
                // is that of the next one.
                return testing_support::pumpUntil ([] { return SIM_BlocksWritten() > firstSectionBlocks; }, fullUpdateTimeoutMs);
        }

        return false;
    }
}

//==============================================================================
TEST (MainComponentScreens, EachScenarioEndsOnTheScreenTheUserShouldSee)
{
    const auto onDesktop = UpdaterHarness::prepareDesktop();

    if (! onDesktop)
        std::cout << "No display: the keyboard focus is not looked at." << std::endl;

    for (const auto& c : screenCases())
    {
        SCOPED_TRACE (c.label);

        UpdaterHarness harness (c.scene);
        c.device();

        if (onDesktop)
        {
            ASSERT_TRUE (harness.showOnDesktop()) << "the window never got the keyboard focus";
        }

        int writtenBeforeClick = SIM_WrittenCount();
        bool acted = true;

        for (const auto act : c.actions)
            if (! (acted = perform (harness, act, writtenBeforeClick)))
                break;

        ASSERT_TRUE (acted) << "an action could not be performed; state " << hex (harness.state());
        ASSERT_TRUE (harness.awaitScreen (c.screen, fullUpdateTimeoutMs))
            << "state " << hex (harness.state());

        const auto text = harness.messageText();

        for (const auto& fragment : c.fragments)
            EXPECT_TRUE (text.contains (fragment)) << "missing \"" << fragment << "\" in \"" << text << "\"";

        if (! isResultCode (c.screen))
        {
            EXPECT_FALSE (text.contains ("Error ID")) << text;
        }

        EXPECT_EQ (harness.title(), juce::String ("Updater Program"));
        expectButton (harness, "OK", c.ok);
        expectButton (harness, "Cancel", c.cancel);
        EXPECT_EQ (harness.languageBoxVisible(), c.languageBox);
        EXPECT_EQ (harness.progressBarVisible(), c.progressBar);

        if (c.barColour != 0)
        {
            EXPECT_EQ (harness.progressBarBackground(), juce::Colour (c.barColour));
        }

        // Painting draws the warning icon and applies the focus rules.
        EXPECT_EQ (showsWarningIcon (harness.snapshot()), isResultCode (c.screen));

        if (onDesktop && c.focus != nullptr)
        {
            EXPECT_EQ (harness.focusedChild(), juce::String (c.focus));
        }

        EXPECT_EQ (harness.quitRequests(), c.quitRequests);

        if (c.writtenByLastClick != notLooked)
        {
            EXPECT_EQ (SIM_WrittenCount() - writtenBeforeClick, c.writtenByLastClick);
        }

        EXPECT_EQ (SIM_BlocksWritten(), c.blocksWritten);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);

        if (c.scene.image.has_value())
        {
            EXPECT_EQ (foreignFlashBytes (c.scene.image->build()), 0);
        }
    }
}
