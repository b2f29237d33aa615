#include <gtest/gtest.h>

#include "screen/MainComponent.h"
#include "engine/CommandReport.h"
#include "engine/KeepAwake.h"
#include "simulator/SimulatorControl.h"
#include "simulator/builders/ImageBuilder.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdateDriver.h"

#include <functional>

using testing_support::pumpUntil;

namespace
{
    constexpr juce::uint32 imageStamp = 0x20251231;
    constexpr juce::uint32 otherStamp = 0x20240315;

    void setDeviceVersion (const char* text, juce::uint32 stamp)
    {
        SIM_SetDeviceVersion (reinterpret_cast<const unsigned char*> (text), stamp);
    }

    void fault (int code, int occurrence, int kind, int value = 0)
    {
        SIM_SetFault (code, occurrence, kind, value);
    }

    // How the update is brought to its end once it has opened.
    enum class Ending
    {
        byItself,       // Complete or a failure, or the removal the device makes
        quit,           // the quit sequence in the middle of the transfer
        closeOnReady    // Close before Start: nothing is written
    };

    // The state a quit stops the transfer in is whichever it was in.
    constexpr int anyTransferState = -1;

    struct EndCase
    {
        const char* label;
        std::function<void()> setUp;    // the device's behaviour, before OK
        Ending ending;
        int expectedState;
        bool prepareSent;
    };

    std::size_t preparesWritten()
    {
        return UpdateDriver::written (CmdPrepare).size();
    }
}

//==============================================================================
// From the Prepare command until the update has ended, however it ends, the system is required:
// asked for once by the worker before Prepare goes out, cleared once by the same thread before it
// ends. Asked on the message thread, or cleared there after a quit or a removal, the request
// would stand for as long as that other thread lives (the stand-in and Windows both answer the
// clearing with the state before it: only the thread that holds the request answers with it).
// An update that ends before Prepare asks nothing.
TEST (KeepAwake, TheSystemIsRequiredFromPrepareUntilTheUpdateHasEndedHoweverItEnds)
{
    const EndCase cases[] =
    {
        // Equal stamps: eleven blocks instead of sixteen, the whole transfer all the same.
        { "complete",                    [] { setDeviceVersion ("1.10", imageStamp); },             Ending::byItself, Complete,      true },
        { "prepare refused",             [] { fault (CmdPrepare, 1, SIM_FAULT_ERROR, 1); },         Ending::byItself, ProtocolError, true },
        { "checksum error 2",            [] { fault (CmdChecksum, 1, SIM_FAULT_ERROR, 2); },        Ending::byItself, DeviceError2,  true },
        { "block status error 3",        [] { fault (CmdBlockStatus, 1, SIM_FAULT_ERROR, 3); },     Ending::byItself, DeviceError3,  true },
        { "block status error 4",        [] { fault (CmdBlockStatus, 1, SIM_FAULT_ERROR, 4); },     Ending::byItself, DeviceError4,  true },
        { "no reply to a block status",  [] { fault (CmdBlockStatus, 1, SIM_FAULT_NO_REPLY); },     Ending::byItself, ReplyTimeout,  true },
        { "finish cannot be written",    [] { setDeviceVersion ("1.10", imageStamp);
                                              fault (CmdFinish, 1, SIM_FAULT_WRITE_FAILS); },       Ending::byItself, ProtocolError, true },
        // The removal is handled on the message thread, which ends the worker.
        { "removal while a block is written", [] { fault (CmdBlockStatus, 1, SIM_FAULT_REMOVE); },  Ending::byItself, DeviceRemoved, true },
        { "quit during the transfer",    [] {},                                                     Ending::quit,     anyTransferState, true },

        // Ended before Prepare: nothing to keep awake for.
        { "status error 1",              [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 1); },          Ending::byItself, DeviceError1,  false },
        { "device stamp out of bounds",  [] { setDeviceVersion ("1.02", 0x20241301); },             Ending::byItself, DeviceStampInvalid, false },
        { "Close on the Ready screen",   [] {},                                                     Ending::closeOnReady, Ready,     false },
    };

    const auto messageThread = juce::Thread::getCurrentThreadId();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        KeepAwake::forgetRequests();

        UpdateDriver::Options options;
        options.image = ImageBuilder().withSeed (11).withVersionText ("1.10").withStamp (imageStamp);
        UpdateDriver driver (options);
        ASSERT_TRUE (driver.imageWritten());
        setDeviceVersion ("1.02", otherStamp);
        c.setUp();

        ASSERT_TRUE (driver.pressOk());
        const auto opened = driver.awaitQueries();
        EXPECT_TRUE (KeepAwake::getRequests().empty()) << "asked for before Prepare";

        if (opened == Ready && c.ending == Ending::closeOnReady)
        {
            ASSERT_TRUE (driver.press ("Cancel"));
            EXPECT_TRUE (pumpUntil ([&] { return driver.quitRequests() > 0; }, 20000));
        }
        else if (opened == Ready)
        {
            // The answer to Prepare is held back, so the worker is still waiting for it: the
            // request has to stand now, made by the worker itself.
            SIM_HoldMessages (1);
            ASSERT_TRUE (driver.pressOk());
            const auto prepareWritten = pumpUntil ([] { return preparesWritten() > 0; }, 4000);
            const auto atPrepare = KeepAwake::getRequests();
            const auto worker = driver.component().getThreadId();
            SIM_HoldMessages (0);

            ASSERT_TRUE (prepareWritten);
            ASSERT_EQ (atPrepare.size(), (size_t) 1);
            EXPECT_EQ (atPrepare[0].flags, KeepAwake::systemRequired);
            EXPECT_EQ (atPrepare[0].thread, worker);

            if (c.ending == Ending::quit)
            {
                ASSERT_TRUE (pumpUntil ([] { return SIM_CommandCount (CmdData) >= 50; }, 60000));
                driver.component().quitApplication();
                EXPECT_EQ (driver.quitRequests(), 1);
            }
            else
            {
                driver.runUntil (Complete, 300000);
            }
        }

        EXPECT_TRUE (pumpUntil ([&] { return ! driver.workerRunning(); }, 20000));

        if (c.expectedState == anyTransferState)
            EXPECT_TRUE (isTransferring (driver.state())) << "state 0x" << juce::String::toHexString (driver.state());
        else
            EXPECT_EQ (driver.state(), c.expectedState) << "state 0x" << juce::String::toHexString (driver.state());

        EXPECT_EQ (preparesWritten(), c.prepareSent ? (size_t) 1 : (size_t) 0);

        const auto requests = KeepAwake::getRequests();

        if (! c.prepareSent)
        {
            EXPECT_TRUE (requests.empty());
            continue;
        }

        ASSERT_EQ (requests.size(), (size_t) 2);
        EXPECT_EQ (requests[0].flags, KeepAwake::systemRequired);
        EXPECT_EQ (requests[1].flags, KeepAwake::cleared);
        EXPECT_EQ (requests[1].thread, requests[0].thread) << "cleared on another thread than the one that asked";
        EXPECT_NE (requests[1].thread, messageThread);
        EXPECT_EQ (requests[1].previous, KeepAwake::systemRequired) << "the clearing found no request standing";
    }
}
