// What the user's actions do beyond the screen they lead to: leaving while the device still has to
// answer, a second OK while the device is being asked, Start before the worker has moved on, the
// language selector, and the keyboard focus rules where the user has moved the focus.

#include <gtest/gtest.h>

#include "engine/CommandReport.h"
#include "engine/ProtocolConstants.h"
#include "simulator/SimulatorControl.h"
#include "tests/screen/ScreenSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdaterHarness.h"
#include "text/TxtLoader.h"

#include <array>
#include <functional>

namespace
{
    using namespace screen_support;

    // The Leave command's own wait (the worker's reply time-out) ends without an answer. The device
    // is kept from answering for a while first, so that a quit that came from that time-out, and
    // not from the answer, would fall well after this.
    constexpr int answerHeldMs = 1000;
    constexpr int quitAfterAnswerMs = Protocol::replyTimeoutMs / 2;

    std::array<unsigned char, 64> lastWritten()
    {
        std::array<unsigned char, 64> report {};
        int device = 0;
        SIM_GetWritten (SIM_WrittenCount() - 1, report.data(), &device);
        return report;
    }

    // The command codes the device received, in order.
    std::vector<int> writtenCodes()
    {
        std::vector<int> codes;

        for (int i = 0; i < SIM_WrittenCount(); ++i)
        {
            std::array<unsigned char, 64> report {};
            int device = 0;
            SIM_GetWritten (i, report.data(), &device);
            codes.push_back (report[1]);
        }

        return codes;
    }

    juce::Button& buttonOf (UpdaterHarness& harness, const char* name)
    {
        return *dynamic_cast<juce::Button*> (harness.findChild (name));
    }

    struct LeaveCase
    {
        const char* label;
        Scene scene;
        std::vector<std::function<bool (UpdaterHarness&)>> reachScreen;
    };

    Scene spoiledImage()
    {
        Scene s;
        s.image = ImageBuilder().withBadCrc();
        return s;
    }
}

//==============================================================================
// Close on a screen where the worker has not run or waits for the user: the Leave command goes to
// the device, the program ends when the device has answered it, and the window keeps working in
// the meantime (the answer itself comes in on the message thread).
TEST (Leaving, CloseSendsLeaveAndQuitsOnceTheDeviceHasAnswered)
{
    const LeaveCase cases[] =
    {
        { "Ready screen", Scene(),
          { [] (UpdaterHarness& h) { return h.clickOk(); },
            [] (UpdaterHarness& h) { return h.awaitScreen (Ready); } } },

        { "image failure with the device attached", spoiledImage(),
          { [] (UpdaterHarness& h) { return h.clickOk(); },
            [] (UpdaterHarness& h) { return h.state() == ImageCrcWrong; } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdaterHarness harness (c.scene);

        for (const auto& step : c.reachScreen)
            ASSERT_TRUE (step (harness));

        const auto writtenBefore = SIM_WrittenCount();
        SIM_HoldMessages (1);
        ASSERT_TRUE (harness.clickCancel());

        // The click has been handled, and the loop runs on, while no answer can have come: a
        // handler that waited for it on the message thread would have returned only after its
        // time-out, having quit.
        EXPECT_EQ (harness.quitRequests(), 0);
        ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdLeave) == 1; }));
        EXPECT_EQ (SIM_WrittenCount(), writtenBefore + 1);

        std::array<unsigned char, 64> leave {};
        leave[0] = 0xF0;
        leave[1] = 0x09;
        EXPECT_EQ (lastWritten(), leave);

        testing_support::pumpMessages (answerHeldMs);
        EXPECT_EQ (harness.quitRequests(), 0) << "quit without the device's answer";

        SIM_HoldMessages (0);
        EXPECT_TRUE (testing_support::pumpUntil ([&harness] { return harness.quitRequests() > 0; }, quitAfterAnswerMs))
            << "the quit did not follow the device's answer";
        EXPECT_EQ (harness.quitRequests(), 1);

        harness.settleDevice();
        EXPECT_EQ (SIM_CommandCount (CmdLeave), 1);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
    }
}

//==============================================================================
// Close on the Confirmed screen, while the worker sends (or is about to send) Prepare: the worker
// is told to end and finishes the exchange it is in, whose answer comes in on the message thread,
// which stays free; only then does Leave go out, and it is the last command the device receives.
TEST (Leaving, CloseInConfirmedEndsTheWorkerBeforeLeaveWhichComesLast)
{
    struct ConfirmedCase
    {
        const char* label;
        int rounds;
        std::function<void (UpdaterHarness&)> startThenClose;
    };

    const ConfirmedCase cases[] =
    {
        { "Prepare's answer held back until after Close", 1, [] (UpdaterHarness& h)
          {
              SIM_HoldMessages (1);
              ASSERT_TRUE (h.clickOk());
              ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));
              ASSERT_TRUE (h.clickCancel());

              // The window goes on working, the worker still waits for its answer, and Leave must
              // not overtake it.
              EXPECT_EQ (h.quitRequests(), 0);
              testing_support::pumpMessages (answerHeldMs);
              EXPECT_EQ (SIM_CommandCount (CmdLeave), 0) << "Leave written while Prepare was unanswered";
              EXPECT_EQ (h.quitRequests(), 0);
              SIM_HoldMessages (0);
          } },

        { "slow device (300 ms a reply)", 1, [] (UpdaterHarness& h)
          {
              SIM_SetReplyLatency (300);
              ASSERT_TRUE (h.clickOk());
              ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));
              ASSERT_TRUE (h.clickCancel());
              EXPECT_EQ (h.quitRequests(), 0);
          } },

        // Start and Close in one go: the worker may be anywhere between its pass and Prepare.
        { "Start and Close handled in one callback", 10, [] (UpdaterHarness& h)
          {
              auto& component = h.component();
              component.buttonClicked (&buttonOf (h, "OK"));
              component.buttonClicked (&buttonOf (h, "Cancel"));
          } },
    };

    for (const auto& c : cases)
    {
        for (int round = 0; round < c.rounds; ++round)
        {
            SCOPED_TRACE (juce::String (c.label) + ", round " + juce::String (round + 1));
            UpdaterHarness harness;
            ASSERT_TRUE (harness.clickOk());
            ASSERT_TRUE (harness.awaitScreen (Ready));

            c.startThenClose (harness);

            ASSERT_TRUE (testing_support::pumpUntil ([&harness] { return harness.quitRequests() > 0; }, 15000))
                << "the program did not end after Close";
            harness.settleDevice();

            const auto codes = writtenCodes();
            ASSERT_FALSE (codes.empty());
            EXPECT_EQ (codes.back(), CmdLeave) << "last command 0x" << juce::String::toHexString (codes.back());
            EXPECT_EQ (SIM_CommandCount (CmdLeave), 1);
            EXPECT_EQ (SIM_CommandCount (CmdBeginBlock), 0);
            EXPECT_EQ (harness.quitRequests(), 1);
            EXPECT_FALSE (harness.component().isThreadRunning());
        }
    }
}

// The component may go away while it leaves (the system ends the program first): the worker and
// the Leave exchange both end without waiting for the device, and nothing follows Leave.
TEST (Leaving, ComponentGoingAwayWhileLeavingEndsBothThreads)
{
    auto harness = std::make_unique<UpdaterHarness>();
    ASSERT_TRUE (harness->clickOk());
    ASSERT_TRUE (harness->awaitScreen (Ready));

    SIM_HoldMessages (1);
    ASSERT_TRUE (harness->clickOk());
    ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));
    ASSERT_TRUE (harness->clickCancel());

    const auto writtenBefore = SIM_WrittenCount();
    harness->component().stopWorker();

    EXPECT_FALSE (harness->component().isThreadRunning());
    const auto codes = writtenCodes();
    EXPECT_LE ((int) codes.size(), writtenBefore + 1);
    EXPECT_TRUE (codes.back() == CmdPrepare || codes.back() == CmdLeave)
        << "last command 0x" << juce::String::toHexString (codes.back());

    harness.reset();
}

//==============================================================================
// A quit the system asks for is refused exactly while the worker runs the transfer.
TEST (QuitRequests, RefusedOnlyWhileTheWorkerRunsTheTransfer)
{
    struct RefusalCase
    {
        const char* label;
        int state;
        bool workerRunning;
        bool refused;
    };

    const RefusalCase cases[] =
    {
        { "Idle, device being asked",       Idle,          true,  false },
        { "Ready",                          Ready,         true,  false },
        { "Confirmed",                      Confirmed,     true,  true },
        { "BlockBegin",                     BlockBegin,    true,  true },
        { "BlockData",                      BlockData,     true,  true },
        { "BlockChecksum",                  BlockChecksum, true,  true },
        { "BlockWait",                      BlockWait,     true,  true },
        { "FinishWait",                     FinishWait,    true,  true },
        { "Complete, Finish being written", Complete,      true,  false },
        { "failure",                        ReplyTimeout,  true,  false },
        { "worker ended in the transfer",   BlockData,     false, false },
        { "Idle, no worker",                Idle,          false, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::refusesQuitRequest (c.state, c.workerRunning), c.refused) << c.label;
}

TEST (QuitRequests, TransferUnderWayFromStartUntilTheWorkerHasEnded)
{
    UpdaterHarness harness;
    EXPECT_FALSE (harness.component().isTransferUnderWay());

    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (harness.awaitScreen (Ready));
    EXPECT_FALSE (harness.component().isTransferUnderWay());

    SIM_HoldMessages (1);
    ASSERT_TRUE (harness.clickOk());
    EXPECT_TRUE (harness.component().isTransferUnderWay());

    SIM_HoldMessages (0);
    ASSERT_TRUE (harness.awaitScreen ([] (int s) { return s == Complete || isResultCode (s); }, 300000))
        << "state 0x" << juce::String::toHexString (harness.state());
    EXPECT_EQ (harness.state(), Complete) << "state 0x" << juce::String::toHexString (harness.state());
    EXPECT_FALSE (harness.component().isTransferUnderWay());
}

//==============================================================================
// While the worker asks the device for its status the Idle screen stays; OK pressed again then
// must neither search the image again nor start anything.
TEST (UserActions, SecondOkWhileTheDeviceIsAskedChangesNothing)
{
    UpdaterHarness harness;
    SIM_HoldMessages (1);

    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdStatus) == 1; }));
    ASSERT_EQ (harness.state(), Idle);
    ASSERT_TRUE (harness.button ("OK").visible);

    // A second search would now find no image and fail with 0x0E01.
    ASSERT_TRUE (harness.imageFile().deleteFile());
    ASSERT_TRUE (harness.clickOk());

    EXPECT_EQ (harness.state(), Idle);
    EXPECT_EQ (SIM_CommandCount (CmdStatus), 1);

    SIM_HoldMessages (0);
    ASSERT_TRUE (harness.awaitScreen (Ready)) << "state 0x" << juce::String::toHexString (harness.state());
    EXPECT_TRUE (harness.messageText().contains ("Update Version: Ver. 1.10"));
    EXPECT_EQ (SIM_CommandCount (CmdStatus), 1);
}

// Start moves the state on at once, before the worker has acted on it; while the device has not
// answered the Prepare command, Start pressed again does nothing (it neither quits nor prepares a
// second time).
TEST (UserActions, StartConfirmsAtOnceAndAgainChangesNothing)
{
    UpdaterHarness harness;
    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (harness.awaitScreen (Ready));

    SIM_HoldMessages (1);
    ASSERT_TRUE (harness.clickOk());
    EXPECT_EQ (harness.state(), Confirmed);
    ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));

    ASSERT_TRUE (harness.clickOk());

    EXPECT_EQ (harness.state(), Confirmed);
    EXPECT_EQ (harness.quitRequests(), 0);
    EXPECT_EQ (SIM_CommandCount (CmdPrepare), 1);

    SIM_HoldMessages (0);
    EXPECT_TRUE (harness.awaitScreen ([] (int s) { return s >= BlockBegin && s <= FinishWait; }))
        << "state 0x" << juce::String::toHexString (harness.state());
    EXPECT_EQ (SIM_CommandCount (CmdPrepare), 1);
}

//==============================================================================
// The construction selects the current slot with a notification that comes later, with the slot
// already current: it must refresh the screen without reloading the texts. Another slot reloads.
TEST (LanguageChoice, CurrentSlotRefreshesWithoutReloadingAnotherSlotReloads)
{
    UpdaterHarness harness;
    auto* box = dynamic_cast<juce::ComboBox*> (harness.findChild ("langs"));
    ASSERT_NE (box, nullptr);

    auto* text = TxtLoader::getInstance();
    ASSERT_EQ (box->getSelectedId(), text->language + 1);

    // A text changed in the holder survives only as long as nothing reloads the tables; it shows
    // only once the screen is refreshed.
    text->messageTexts[TxtLoader::updateStartText] = "Marked start";
    harness.window().setName ({});

    harness.component().comboBoxChanged (box);

    EXPECT_TRUE (harness.messageText().contains ("Marked start")) << harness.messageText();
    EXPECT_EQ (harness.title(), juce::String ("Updater Program"));

    int otherId = 0;

    for (int i = 0; i < box->getNumItems() && otherId == 0; ++i)
        if (box->getItemId (i) != box->getSelectedId())
            otherId = box->getItemId (i);

    if (otherId == 0)
        GTEST_SKIP() << "only one language slot is installed here";

    box->setSelectedId (otherId, juce::sendNotificationSync);

    EXPECT_EQ (text->language, otherId - 1);
    EXPECT_FALSE (harness.messageText().contains ("Marked start")) << harness.messageText();
    EXPECT_TRUE (harness.messageText().contains ("Update Start")) << harness.messageText();
}

//==============================================================================
// Painting gives OK the focus on the Idle and Ready screens only while none of the screen's own
// widgets holds it: where the user has put the focus, it stays.
TEST (FocusRules, OkTakesTheFocusOnlyWhenTheUserHasNotPlacedIt)
{
    if (! UpdaterHarness::prepareDesktop())
        GTEST_SKIP() << "no display: nothing can hold the keyboard focus";

    const std::function<bool (UpdaterHarness&)> screens[] =
    {
        [] (UpdaterHarness&) { return true; },
        [] (UpdaterHarness& h) { return h.clickOk() && h.awaitScreen (Ready); }
    };

    for (const auto& reach : screens)
    {
        UpdaterHarness harness;
        ASSERT_TRUE (harness.showOnDesktop());
        ASSERT_TRUE (reach (harness));
        SCOPED_TRACE ("state " + juce::String (harness.state()));

        harness.window().grabKeyboardFocus();
        ASSERT_EQ (harness.focusedChild(), juce::String());
        harness.snapshot();
        EXPECT_EQ (harness.focusedChild(), juce::String ("OK"));

        harness.findChild ("Cancel")->grabKeyboardFocus();
        ASSERT_EQ (harness.focusedChild(), juce::String ("Cancel"));
        harness.snapshot();
        EXPECT_EQ (harness.focusedChild(), juce::String ("Cancel"));
    }
}

//==============================================================================
// Close pressed on the Confirmed screen, and the Prepare command in flight then fails: the worker
// has ended the conversation with its result, so no Leave follows it. The failure is shown at
// once, and Close on it ends the program without another command.
TEST (Leaving, CloseInConfirmedThenAFailedPrepareShowsTheFailureAndSendsNoLeave)
{
    struct FailedPrepareCase
    {
        const char* label;
        int kind;
        int value;
        int expected;
        const char* errorLine;
    };

    const FailedPrepareCase cases[] =
    {
        { "Prepare refused",         SIM_FAULT_ERROR,    1, ProtocolError, "Error ID:\t0x0E41" },
        { "Prepare never answered",  SIM_FAULT_NO_REPLY, 0, ReplyTimeout,  "Error ID:\t0x0E36" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdaterHarness harness;
        ASSERT_TRUE (harness.clickOk());
        ASSERT_TRUE (harness.awaitScreen (Ready));

        SIM_SetFault (CmdPrepare, 1, c.kind, c.value);
        SIM_HoldMessages (1);
        ASSERT_TRUE (harness.clickOk());
        ASSERT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));
        ASSERT_TRUE (harness.clickCancel());
        SIM_HoldMessages (0);

        ASSERT_TRUE (testing_support::pumpUntil ([&] { return harness.messageText().contains (c.errorLine); },
                                                 Protocol::replyTimeoutMs + 5000))
            << "shown: " << harness.messageText();
        EXPECT_EQ (harness.state(), c.expected);
        EXPECT_EQ (harness.quitRequests(), 0);
        EXPECT_EQ (SIM_CommandCount (CmdLeave), 0);
        EXPECT_EQ (harness.button ("Cancel").caption, "Close");
        EXPECT_FALSE (harness.button ("OK").visible);

        const auto writtenBefore = SIM_WrittenCount();
        ASSERT_TRUE (harness.clickCancel());
        EXPECT_EQ (harness.quitRequests(), 1) << "Close on the failure screen did not end the program at once";
        harness.settleDevice();
        EXPECT_EQ (SIM_WrittenCount(), writtenBefore);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
    }
}

//==============================================================================
// Start waits on a new Ready screen for the program's own hold (a second, or the system's
// double-click time when longer); each press that comes sooner starts the wait again. OK, Cancel
// and Close are not held back.
namespace
{
    constexpr int doubleClickGapMs = 300;
}

TEST (StartGuard, AdmitsOnlyOnceItsScreenHasStoodAndEveryEarlyPressStartsTheWaitAgain)
{
    // One event per step, at the given time (ms): r restart (the screen appears), b a press begins,
    // c a click arrives (expected to act or not).
    struct Step
    {
        char event;
        juce::uint32 atMs;
        bool acts = false;
    };

    struct Case
    {
        const char* label;
        std::vector<Step> steps;
    };

    const Case cases[] =
    {
        { "a click after the hold",                 { { 'r', 0 }, { 'c', 1000, true } } },
        { "a click just before it",                 { { 'r', 0 }, { 'c', 999, false } } },
        { "a double-click's second click",          { { 'r', 0 }, { 'c', 300, false }, { 'c', 1299, false }, { 'c', 2299, true } } },
        { "hammering never gets through",           { { 'r', 0 }, { 'c', 400 }, { 'c', 800 }, { 'c', 1200 }, { 'c', 1600 }, { 'c', 2000, false } } },
        { "a press begun early, let go late",       { { 'r', 0 }, { 'b', 500 }, { 'c', 1200, false } } },
        { "a press begun early, held past the hold", { { 'r', 0 }, { 'b', 500 }, { 'c', 1600, false }, { 'c', 2600, true } } },
        { "a press begun after the hold",           { { 'r', 0 }, { 'b', 1000 }, { 'c', 1100, true } } },
        { "a click stamped before the screen",      { { 'r', 5000 }, { 'c', 4990, false } } },
        { "across the counter's wrap",              { { 'r', 0xFFFFFE00u }, { 'c', 0x100, false }, { 'c', 0x100 + 1000, true } } },
    };

    for (const auto& c : cases)
    {
        StartGuard guard (1000);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];

            if (step.event == 'r')
                guard.restart (step.atMs);
            else if (step.event == 'b')
                guard.pressBegins (step.atMs);
            else
                EXPECT_EQ (guard.admits (step.atMs), step.acts) << c.label << ", step " << i;
        }
    }

    EXPECT_EQ (StartGuard::holdFor (500), 1000);
    EXPECT_EQ (StartGuard::holdFor (1500), 1500);
}

TEST (StartGuard, NeitherADoubleClickOnOkNorHammeringReachesStart)
{
    const auto hold = withStartHeld().startHoldMs;

    struct Case
    {
        const char* label;
        int presses;        // after the first OK, this many more, one every gap
        int gapMs;
    };

    const Case cases[] =
    {
        { "double-click on OK",     1, doubleClickGapMs },
        { "Return pressed quickly", 8, 150 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdaterHarness harness (withStartHeld());
        SIM_SetReplyLatency (2);

        ASSERT_TRUE (harness.clickOk());
        ASSERT_TRUE (harness.awaitScreen (Ready));

        for (int i = 0; i < c.presses; ++i)
        {
            testing_support::pumpMessages (c.gapMs);
            ASSERT_TRUE (harness.clickOk());
            EXPECT_EQ (harness.state(), Ready) << "press " << i + 2 << " reached Start";
        }

        // The Ready screen and its versions stay for the user to read; nothing was prepared.
        EXPECT_TRUE (harness.messageText().contains ("Update Version: Ver. 1.10"));
        EXPECT_EQ (SIM_CommandCount (CmdPrepare), 0);

        // A deliberate press once the screen has stood, counted from the last early press.
        testing_support::pumpMessages (hold + 100);
        ASSERT_TRUE (harness.clickOk());
        EXPECT_EQ (harness.state(), Confirmed);
        EXPECT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdPrepare) == 1; }));
    }
}

TEST (StartGuard, CloseOnTheReadyScreenActsAtOnce)
{
    UpdaterHarness harness (withStartHeld());
    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (harness.awaitScreen (Ready));

    ASSERT_TRUE (harness.clickCancel());
    EXPECT_TRUE (testing_support::pumpUntil ([] { return SIM_CommandCount (CmdLeave) == 1; }, 2000));
    EXPECT_TRUE (testing_support::pumpUntil ([&harness] { return harness.quitRequests() == 1; }, quitAfterAnswerMs));
    EXPECT_EQ (SIM_CommandCount (CmdPrepare), 0);
}
