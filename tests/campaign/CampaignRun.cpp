/*
 * Plays one schedule against the program's component and a simulated device, on a clock that jumps
 * instead of waiting, and collects the rules that were broken. Elements of the schedule become
 * either options of the driver, set before the start, or timed steps, most of them counted from
 * the moment a screen appeared or OK was pressed. A loop on the message thread drains the
 * messages, judges what can be seen, takes the steps that are due and then lets the clock move;
 * once the component is gone, the simulator's records are judged as well. Shrinking repeats whole
 * runs with fewer elements for as long as the same rule still breaks.
 */
#include "tests/campaign/CampaignRun.h"
#include "tests/campaign/CampaignClock.h"
#include "tests/support/UpdateDriver.h"
#include "engine/CommandReport.h"
#include "engine/ProtocolConstants.h"
#include "engine/UpdateState.h"
#include "screen/StartGuard.h"
#include "simulator/SimulatorControl.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#if defined (_WIN32)
 #include <windows.h>
#endif

namespace juce
{
    // JUCE's own step of its message loop (see tests/support/MessagePump.cpp).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace campaign
{
namespace
{
    using Kind = Schedule::Kind;

    // The driver's options and the arrival and removal steps must all name this same number, or a
    // step would act on a device the program does not have.
    constexpr int deviceNumber = 3;
    constexpr juce::uint32 imageStamp = 0x20251231;     // the builder's default image

    // The rules as the person and the device are told them, written here on their own.
    constexpr juce::int64 holdMs = 1000;                // the Ready screen stands a second before Start acts
    constexpr juce::int64 replyWaitMs = 5000;           // no answer within five seconds ends the update
    constexpr juce::int64 blockBusyBoundMs = 60000;     // a block busy for more than a minute
    constexpr juce::int64 finishBoundMs = 120000;       // the finish not reached in two minutes
    constexpr juce::int64 slackMs = 250;                // the 1 ms and 100 ms waits around them
    constexpr juce::int64 capMs = 30 * 60 * 1000;       // no schedule may need half an hour

    // How long, in real time, nothing may happen before a run counts as resting for ever; and how
    // long a run may take in real time at all (a campaign that no longer moves its clock), which
    // under wine or a sanitizer on a loaded machine is minutes for an update.
   #if defined (UPDATER_CAMPAIGN_SLOW_BUILD)
    constexpr int stillForMs = 2000;
    constexpr double realCapSeconds = 300.0;
   #else
    constexpr int stillForMs = 200;
    constexpr double realCapSeconds = 60.0;
   #endif

    constexpr int blocksInUpdate = Schedule::blocksInUpdate;
    constexpr int chunksInUpdate = Schedule::chunksInUpdate;

    // One of the fifteen declared codes (engine/UpdateState.h), not just a value in their range.
    bool isOneOfTheCodes (int state)
    {
        return resultCodeName (state) != nullptr;
    }

    // A timer that does nothing but bring a message about every five milliseconds of real time.
    // The blocking dispatch in go() returns on it, so the loop gets to measure how long all has
    // stood still and how long the run has taken.
    struct Waker final : private juce::Timer
    {
        Waker()                 { startTimer (5); }
        ~Waker() override       { stopTimer(); }
        void timerCallback() override {}
    };

    // No reply within the wait: none at all, or one later than the wait.
    bool isNoReply (const Schedule::Element& fault)
    {
        // A reply late by exactly 5000 ms does not count and leaves the code undecided; one late
        // by 5001 ms does.
        return fault.c == SIM_FAULT_NO_REPLY || (fault.c == SIM_FAULT_LATE && fault.d > replyWaitMs);
    }

    //==============================================================================
    // The result code a schedule decides, where it decides one: a single cause, met by a person
    // who does nothing but OK, and Start once the hold has passed.
    int decidedCode (const Schedule& schedule)
    {
        // Zero stands for "nothing decided" throughout: judgeEndScreen() then makes no comparison.
        // Every doubtful case below returns it, so that a schedule is never held to a code that
        // depends on timing.
        const Schedule::Element* cause = nullptr;
        bool okPressed = false, startPressed = false;

        for (const auto& e : schedule.elements)
        {
            if (e.kind == Kind::user)
            {
                // OK on the first screen counts at any offset, Start only from 1050 ms after the
                // Ready screen, 50 ms clear of the hold. A Start at 1020 ms falls to the last
                // branch and leaves the whole schedule undecided, as does any other action before
                // the end screen.
                if (e.a == Schedule::idleScreen && e.c == Schedule::pressOk)
                    okPressed = true;
                else if (e.a == Schedule::readyScreen && e.c == Schedule::pressOk && e.b >= holdMs + 50)
                    startPressed = true;
                else if (e.a != Schedule::endScreen && e.c != Schedule::doNothing)
                    return 0;
            }
            else if (e.kind == Kind::fault || e.kind == Kind::removal || e.kind == Kind::lateDevice
                      || (e.kind == Kind::busy && (e.a > 0 || e.b > 0)))
            {
                // With two causes, the code would depend on which of them is met first.
                if (cause != nullptr)
                    return 0;

                cause = &e;
            }
        }

        if (cause == nullptr || ! okPressed)
            return 0;

        // A negative delay means the device never arrives, see scheduleFixedSteps(). One that does
        // arrive lets the update go on, so it decides nothing by itself.
        if (cause->kind == Kind::lateDevice)
            return cause->a < 0 ? NoDevice : 0;

        // Without Start the exchanges are the opening queries, so only a fault on Status or
        // Version can decide the outcome.
        if (! startPressed)
        {
            if (cause->kind == Kind::fault && (cause->a == CmdStatus || cause->a == CmdVersion))
                return isNoReply (*cause) ? ReplyTimeout : cause->c == SIM_FAULT_OTHER_TARGET ? ProtocolError : 0;

            return 0;
        }

        if (cause->kind == Kind::busy)
        {
            // The count is compared with the number of polls that fit into the minute, plus one
            // for the poll at its edge. A smaller count that is not zero returns 0 below, even if
            // the finish is slow as well.
            if (cause->a > (int) (blockBusyBoundMs / Protocol::blockPollMs) + 1)
                return ReplyTimeout;

            // Counts one "not yet" reply for each millisecond of the two minutes: 120002 of them
            // decide a timeout, 120001 decide nothing.
            return cause->a == 0 && cause->b > (int) finishBoundMs + 1 ? ReplyTimeout : 0;
        }

        // What is left here is a removal, whose place in the update depends on when OK was
        // pressed.
        if (cause->kind != Kind::fault)
            return 0;

        // Commands every update sends at least this often.
        int reached = 0;

        switch (cause->a)
        {
            case CmdStatus: case CmdVersion: case CmdPrepare: case CmdCompletion:  reached = 1; break;
            case CmdBeginBlock: case CmdLastLength: case CmdChecksum: case CmdBlockStatus: reached = blocksInUpdate; break;
            case CmdData:  reached = chunksInUpdate; break;
            default:       return 0;
        }

        // A fault is set on the n-th sending of its command. Prepare is counted on only once, so a
        // fault on its second sending might never be met and decides nothing.
        if (cause->b > reached)
            return 0;

        // A device pulled out during the opening queries leaves the code open; from Prepare on it
        // must be DeviceRemoved.
        const auto inUpdate = cause->a != CmdStatus && cause->a != CmdVersion;

        if (isNoReply (*cause))
            return ReplyTimeout;

        switch (cause->c)
        {
            case SIM_FAULT_OTHER_TARGET:  return ProtocolError;
            case SIM_FAULT_REMOVE:        return inUpdate ? DeviceRemoved : 0;
            default:                      return 0;
        }
    }

    //==============================================================================
    class Run final
    {
    public:
        // Keeps a reference to the schedule, which must outlive the Run. The clock starts its
        // keeper thread here, before there is a driver, and has nothing to move to until go() sets
        // the first step or a wait begins.
        Run (const Schedule& scheduleToRun, Variant variantToRun)
            : schedule (scheduleToRun), variant (variantToRun),
              clock (clockSettings (variantToRun))
        {
        }

        // Good for one call: steps, anchors and verdict are never reset. Every way out of the loop
        // leads through the same ending, which takes the component down and judges what it left
        // behind.
        Verdict go()
        {
            const auto realStart = std::chrono::steady_clock::now();
            // The clock starts an hour in, at 3600000 ms, so times are offset by this: a step 200
            // ms into the run lies at 3600200.
            startMs = clock.nowMs();
            // A broken variant may well end with another code than the schedule decides, so only
            // the program itself is held to it.
            expectedCode = variant == Variant::none ? decidedCode (schedule) : 0;

            driver = std::make_unique<UpdateDriver> (makeOptions());
            auto& component = driver->component();
            // Clock and worker are handed over before the loop below handles any message, so that
            // the program's waits in the run are on the campaign's clock.
            component.setClock (clock);
            clock.setWorker ([&component] { return component.isThreadRunning(); }, &component);

            // Answers for any key with the simulated Return, so a button held by that key stays
            // held until returnUp() clears the flag.
            if (auto* ok = okButton())
                ok->setKeyStateSource ([this] (int) { return returnDown; });

            // The first screen is up from the start and gets its anchor here; observe() sets those
            // of the other screens.
            anchorAt[Schedule::idleScreen] = startMs;
            scheduleFixedSteps();
            lastWriteChangeMs = startMs;

            {
                const Waker waker;

                for (;;)
                {
                    // While the loop is marked as entered, the keeper only restarts its quiet
                    // spell. A handler may block in a plain wait for a thread to end, and the
                    // keeper can move the clock for it only when the mark is off.
                    clock.leaveLoop();
                    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
                    clock.enterLoop();

                    // Comes before the steps: a screen that has just appeared gets its anchor
                    // here, and steps tied to it with no delay are then taken in the same round.
                    if (! observe())
                        break;

                    // Asked for even when no step was taken, since a click handled by the messages
                    // above may have made the program ask to quit.
                    if (const auto acted = runDueSteps(); quits())
                        break;
                    else if (acted)
                        continue;   // what the person did is handled first

                    // The good ending: a screen that waits for the person, with nothing left for
                    // the person to do.
                    if (atRest())
                        break;

                    // The queue can be asked only by dispatching, so a message found there is
                    // handled at once and the clock stays where it is. When the clock has moved,
                    // the loop starts over to handle what that set off.
                    if (clock.advanceIfIdle ([] { return ! juce::dispatchNextMessageOnSystemQueue (true); }))
                        continue;

                    // Still for a while of real time: a worker that has just ended still has its
                    // last refresh on the way, and the thread that sends Leave, which the clock
                    // does not watch, may not have run yet. (Whether another thread is runnable
                    // says nothing here: the clock's keeper and the framework's timer thread wake
                    // every few milliseconds.)
                    if (! clock.isStill())
                        stillSince.reset();
                    else if (! stillSince.has_value())
                        stillSince = std::chrono::steady_clock::now();
                    else if (std::chrono::steady_clock::now() - *stillSince >= std::chrono::milliseconds (stillForMs))
                    {
                        // A reply wait without its bound can end here: its deadline is never, so
                        // with no delivery and no step left the clock has no moment to move to.
                        breaks (Invariant::ends, "nothing left to happen, yet it rests in state " + stateName (state())
                                                 + " without a way out");
                        break;
                    }

                    // Both limits are needed. Endless polling keeps the clock moving and runs into
                    // the half hour, while a clock that no longer moves shows only in real time.
                    if (const auto realSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - realStart).count();
                        clock.nowMs() - startMs > capMs || realSeconds > realCapSeconds)
                    {
                        breaks (Invariant::ends, "still going after " + juce::String (clock.nowMs() - startMs)
                                                 + " ms on the campaign's clock (" + juce::String (realSeconds, 1)
                                                 + " s of real time) in state " + stateName (state()));
                        break;
                    }

                    if (! clock.loopMayBlock())
                        continue;

                    clock.leaveLoop();
                    juce::dispatchNextMessageOnSystemQueue (false);
                    clock.enterLoop();
                }

                // Each break above leaves the loop marked as entered. Taken back here, so that the
                // keeper can move the clock while the component's end waits for its worker.
                clock.leaveLoop();

                // The end of the program: the component goes, which stops a worker still running.
                verdict.finalState = state();
                // Read before the component goes, so whatever its end still sends is not in this
                // figure. The state above has to be read now too, as it comes from the driver.
                verdict.commandsWritten = SIM_WrittenCount();
                clock.setDriverMoment (-1);

                // The clock's keeper asks the component whether its worker runs: it must not ask
                // an object that is going. From here the clock no longer waits for the worker to
                // reach a wait before it moves; it still wakes the worker's wait when its time
                // comes, so that the component's end can stop it.
                clock.setWorker (nullptr, nullptr);
                driver.reset();
            }

            unlockImage();
            // Taken after the component has gone, so the time its end spent in waits on the clock
            // is included.
            verdict.virtualMs = clock.nowMs() - startMs;
            verdict.clockMoves = clock.moves();
            return verdict;
        }

    private:
        static CampaignClock::Settings clockSettings (Variant v)
        {
            CampaignClock::Settings settings;
           #if defined (UPDATER_CAMPAIGN_SLOW_BUILD)
            // Twenty milliseconds of real quiet instead of two: in a slow build a thread can need
            // longer between being woken and reaching its next wait.
            settings.keeperQuietMs = 20;
           #endif

            // Waits as long as the reply timeout or longer lose their deadline; the shorter pauses
            // between polls keep theirs, so the program still runs normally until a reply stays
            // away.
            if (v == Variant::unboundedReplyWait)
                settings.unboundedFromMs = Protocol::replyTimeoutMs;

            return settings;
        }

        // Covers the elements that are settled before the start. Removals, the person's actions
        // and changes to the image need a moment and become steps later.
        UpdateDriver::Options makeOptions()
        {
            UpdateDriver::Options options;
            options.deviceNumber = deviceNumber;
            options.deviceStamp = imageStamp;
            options.startHoldMs = variant == Variant::startAtOnce ? 0 : StartGuard::holdFor (juce::MouseEvent::getDoubleClickTimeout());

            for (const auto& e : schedule.elements)
            {
                // Faults add up; of latency, busy or stamp elements, a later one replaces an
                // earlier one.
                switch (e.kind)
                {
                    case Kind::fault:       options.faults.push_back ({ e.a, e.b, e.c, e.d }); break;
                    case Kind::latency:     options.replyLatencyMs = e.a; break;
                    case Kind::busy:        options.blockBusyReplies = e.a; options.completionNotYetReplies = e.b; break;
                    case Kind::lateDevice:  options.devicePresent = false; break;
                    // Differs from imageStamp, and judgeTheEnd() then expects the whole image in
                    // flash instead of only a part of it.
                    case Kind::otherStamp:  options.deviceStamp = 0x20240315; break;
                    case Kind::removal:
                    case Kind::user:
                    case Kind::image:       break;
                }
            }

            // Loses one block at its checksum, which of them depending on the seed: a seed that is
            // a multiple of blocksInUpdate loses the first. Trying several seeds thus spreads the
            // loss over the update.
            if (variant == Variant::lostBlockComplete)
                options.faults.push_back ({ CmdChecksum, 1 + (int) (schedule.seed % blocksInUpdate), SIM_FAULT_LOSE_BLOCK, 0 });

            // The file is written once for all the runs that leave it alone.
            const auto touchesImage = std::any_of (schedule.elements.begin(), schedule.elements.end(),
                                                   [] (const Schedule::Element& e) { return e.kind == Kind::image; });

            // A run that cuts, replaces or locks its file must not use the shared folder, or every
            // later run would read the altered file.
            if (! touchesImage)
                options.imageFolder = sharedImageFolder();

            // Handed over as a callback because the reports sent by the component's end belong to
            // what is judged. It may run while the driver is being reset, so judgeTheEnd() must
            // not go through the driver pointer.
            options.afterComponentGone = [this] { judgeTheEnd(); };
            return options;
        }

        // Made at the first call and deleted when the process ends. The Uuid keeps campaigns that
        // run side by side out of each other's folder.
        static juce::File sharedImageFolder()
        {
            struct Folder
            {
                Folder()
                {
                    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("updater-campaign-" + juce::Uuid().toString(), {}, false);
                    folder.createDirectory();
                    ImageBuilder().writeTo (folder.getChildFile ("kldbr1__v001.bin"));
                }

                ~Folder()   { folder.deleteRecursively(); }

                juce::File folder;
            };

            static const Folder shared;
            return shared.folder;
        }

        //==============================================================================
        int state() const                      { return driver->state(); }

        static juce::String stateName (int s)   { return "0x" + juce::String::toHexString (s); }

        // Null when there is no such button of this type; shown() takes null as not shown, so
        // callers ask it first.
        RididButton* okButton() const          { return dynamic_cast<RididButton*> (driver->findChild ("OK")); }
        RididButton* cancelButton() const      { return dynamic_cast<RididButton*> (driver->findChild ("Cancel")); }

        static bool shown (juce::Component* c)  { return c != nullptr && c->isVisible(); }

        // Keeps only the first breach of each invariant. A broken variant runs on after a breach,
        // and judgeBounds() would otherwise report the same one again on every round.
        void breaks (Invariant invariant, const juce::String& detail)
        {
            for (const auto& b : verdict.broken)
                if (b.invariant == invariant)
                    return;

            verdict.broken.push_back ({ invariant, detail + " (at " + juce::String (clock.nowMs() - startMs) + " ms)" });
        }

        //==============================================================================
        struct Step
        {
            // An absolute moment on the campaign's clock, not an offset from the start.
            juce::int64 atMs;
            std::function<void()> act;
        };

        void at (juce::int64 ms, std::function<void()> act)
        {
            // The stable sort keeps steps of the same moment in the order they were added. A step
            // may add another, even for the current moment, which runDueSteps() then takes in the
            // same round. The clock counts in microseconds, hence the factor.
            steps.push_back ({ ms, std::move (act) });
            std::stable_sort (steps.begin(), steps.end(), [] (const Step& x, const Step& y) { return x.atMs < y.atMs; });
            clock.setDriverMoment (steps.front().atMs * 1000);
        }

        void scheduleFixedSteps()
        {
            for (const auto& e : schedule.elements)
            {
                // A negative delay makes no step, and the device stays away for the whole run.
                if (e.kind == Kind::lateDevice && e.a >= 0)
                    at (startMs + e.a, [] { SIM_ArriveDevice (deviceNumber, Protocol::supportedDeviceType); });
            }
        }

        // Elements whose moment is known once their screen (or OK) has appeared.
        void scheduleAnchoredSteps()
        {
            for (size_t i = 0; i < schedule.elements.size(); ++i)
            {
                // observe() calls this on every round; the set of indices makes sure that each
                // element becomes a step only once.
                if (scheduled.count (i) != 0)
                    continue;

                const auto& e = schedule.elements[i];
                juce::int64 anchor = -1;

                if (e.kind == Kind::user)         anchor = anchorAt[e.a];
                else if (e.kind == Kind::image)   anchor = anchorAt[Schedule::readyScreen];
                else if (e.kind == Kind::removal) anchor = okAtMs;
                else                              continue;

                // Its screen, or the OK it counts from, has not come yet. The element is left out
                // of the set and looked at again next round.
                if (anchor < 0)
                    continue;

                scheduled.insert (i);

                // With the Ready screen first seen at 3600400, an action 1100 ms after it falls
                // due at 3601500.
                if (e.kind == Kind::user)
                    at (anchor + e.b, [this, e] { act (e); });
                else if (e.kind == Kind::image)
                    at (anchor + e.a, [this, e] { changeImage (e.b); });
                else
                    at (anchor + e.a, [this, e]
                    {
                        SIM_RemoveDevice (deviceNumber);

                        // The return counts from the removal itself, not from OK; a negative value
                        // leaves the device unplugged.
                        if (e.b >= 0)
                            at (clock.nowMs() + e.b, [] { SIM_ArriveDevice (deviceNumber, Protocol::supportedDeviceType); });
                    });
            }
        }

        // True when a step was taken.
        bool runDueSteps()
        {
            bool acted = false;

            while (! steps.empty() && steps.front().atMs <= clock.nowMs() && ! quits())
            {
                // Taken out of the list before it acts, because the action may call at(), which
                // adds to the list and sorts it again.
                auto step = std::move (steps.front());
                steps.erase (steps.begin());
                step.act();
                acted = true;
            }

            // The clock does not move for the loop while the moment it holds has already passed,
            // so the moment of the next step, or -1 for none, must replace it.
            clock.setDriverMoment (steps.empty() ? -1 : steps.front().atMs * 1000);
            return acted;
        }

        bool quits() const      { return quitting || driver->quitRequests() > 0; }

        //==============================================================================
        // What the person does.
        void click (RididButton* button)
        {
            // A hidden or disabled button swallows the click, as it would a person's, and no press
            // is recorded.
            if (! shown (button) || ! button->isEnabled())
                return;

            // Recorded with the number of reports written so far, from which judgeTheEnd() tells
            // whether a command of the update came before or after this press.
            if (button == okButton() && state() == Ready)
                presses.push_back ({ clock.nowMs(), SIM_WrittenCount() });

            // A triggered click does not go through a mouse press, so the button's hook for the
            // beginning of one is called by hand, before the click.
            if (button->onPressBegins != nullptr)
                button->onPressBegins();

            // Only the first OK counts, as removals are timed from it.
            if (button == okButton() && state() == Idle && okAtMs < 0)
                okAtMs = clock.nowMs();

            // Close on a screen of the update: the program talks to the device and then ends.
            if (button == cancelButton() && state() != Idle && ! isResultCode (state()))
                leaving = true;

            // The click is only posted here. Its handler runs when the loop next drains the
            // messages, not inside this step.
            button->triggerClick();
        }

        void returnDownOnOk()
        {
            auto* ok = okButton();

            if (! shown (ok))
                return;

            // Set before the key reaches the button, so that a look at the key source during
            // keyPressed() already finds Return down.
            returnDown = true;
            returnBeganMs = clock.nowMs();
            ok->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }

        void returnUp()
        {
            auto* ok = okButton();

            // The press counts from when the key went down, not from its release. Return pressed
            // 900 ms after the Ready screen and let go at 1300 ms is recorded as begun at 900, too
            // early for the hold of 1000 ms.
            if (returnDown && ok != nullptr && state() == Ready && returnBeganMs >= 0)
                presses.push_back ({ returnBeganMs, SIM_WrittenCount() });

            if (returnDown && ok != nullptr && state() == Idle && okAtMs < 0)
                okAtMs = clock.nowMs();

            // Cleared before the snapshot below, since it is in that paint that the button finds
            // the key released.
            returnDown = false;
            returnBeganMs = -1;

            // Every paint of the button looks whether the key that holds it is up.
            if (ok != nullptr && ok->getWidth() > 0)
                ok->createComponentSnapshot (ok->getLocalBounds());
        }

        void act (const Schedule::Element& e)
        {
            const auto now = clock.nowMs();

            switch (e.c)
            {
                case Schedule::pressOk:        click (okButton()); break;
                case Schedule::pressCancel:    click (cancelButton()); break;
                case Schedule::doubleOk:       click (okButton()); click (okButton()); break;
                case Schedule::doubleCancel:   click (cancelButton()); click (cancelButton()); break;

                case Schedule::returnHeld:
                    returnDownOnOk();
                    // Held for 300 to 1499 ms, drawn from the element's own offset: 1350 % 1200 is
                    // 150, which gives 450 ms.
                    at (now + 300 + e.b % 1200, [this] { returnUp(); });
                    break;

                case Schedule::returnHammered:
                    // Six strokes of 30 ms, 80 ms apart: the last goes down at 400 ms and up at
                    // 430, so the whole burst fits well inside the hold.
                    for (int i = 0; i < 6; ++i)
                    {
                        at (now + 80 * i, [this] { returnDownOnOk(); });
                        at (now + 80 * i + 30, [this] { returnUp(); });
                    }
                    break;

                case Schedule::closeRequest:
                    // As the application answers a request to close: refused while the device is
                    // being rewritten, otherwise the program ends.
                    if (! driver->component().isTransferUnderWay())
                        quitting = true;
                    break;

                case Schedule::quitSignal:
                   #if defined (_WIN32)
                    break;      // no such thing there
                   #endif
                // Outside Windows a quit signal falls through to here and ends the program in the
                // same way.
                case Schedule::sessionEnd:
                    // The program ends whatever it is doing, after the exchange in flight.
                    driver->component().stopWorker();
                    quitting = true;
                    break;

                default:
                    break;
            }
        }

        void changeImage (int change)
        {
            const auto file = driver->imageFile();

            switch (change)
            {
                case Schedule::imageRemoved:
                    file.deleteFile();
                    break;
                case Schedule::imageCut:
                {
                    // Keeps the first half unaltered: a file that can still be opened and read,
                    // but ends too early.
                    juce::MemoryBlock bytes;
                    file.loadFileAsData (bytes);
                    bytes.setSize (bytes.getSize() / 2);
                    file.replaceWithData (bytes.getData(), bytes.getSize());
                    break;
                }
                case Schedule::imageReplaced:
                    ImageBuilder().withSeed (99).withVersionText ("1.20").writeTo (file);
                    break;
                case Schedule::imageLocked:
                {
                   #if defined (_WIN32)
                    // A share mode of 0 keeps everyone else from opening the file for as long as
                    // this handle is open.
                    lockedFile = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                   #else
                    std::error_code ignored;
                    std::filesystem::permissions (file.getFullPathName().toStdString(), std::filesystem::perms::none, ignored);
                    // Remembered so that unlockImage() can give the permissions back once the
                    // driver is gone.
                    lockedPath = file.getFullPathName();
                   #endif
                    break;
                }
                default:
                    break;
            }
        }

        // Does nothing unless the image was locked. Called after the component has gone, so the
        // lock lasts as long as the program could try to read the file; an error is ignored,
        // because the file may no longer exist by then.
        void unlockImage()
        {
           #if defined (_WIN32)
            if (lockedFile != INVALID_HANDLE_VALUE)
                CloseHandle (lockedFile);
           #else
            if (lockedPath.isNotEmpty())
            {
                std::error_code ignored;
                std::filesystem::permissions (lockedPath.toStdString(), std::filesystem::perms::owner_all, ignored);
            }
           #endif
        }

        //==============================================================================
        // What can be seen after each round of messages; false once the run must end.
        bool observe()
        {
            const auto now = clock.nowMs();
            const auto s = state();
            auto& component = driver->component();
            // The state can change before the screen follows. Until the pending update has been
            // handled the old screen is still up, and judging it against the new state would
            // report a breach that is none.
            const auto settled = ! component.isUpdatePending();

            // The hold is measured from this first sight of the Ready screen with its OK button,
            // both for the person's steps and in judgeTheEnd().
            if (settled && s == Ready && anchorAt[Schedule::readyScreen] < 0 && shown (okButton()))
                anchorAt[Schedule::readyScreen] = now;

            if (isTransferring (s) && anchorAt[Schedule::transferScreen] < 0)
                anchorAt[Schedule::transferScreen] = now;

            // While the program leaves, its screen stays as the person left it, whatever becomes
            // of the state meanwhile; it ends, or shows the failure instead.
            if (settled && (s == Complete || isResultCode (s)) && ! component.isThreadRunning() && anchorAt[Schedule::endScreen] < 0
                 && ! (leaving && shown (okButton())))
            {
                // Set once, so the end screen is judged a single time, and actions meant for it
                // are counted from here.
                anchorAt[Schedule::endScreen] = now;
                judgeEndScreen (s);
            }

            // Taken from the state alone, settled or not, so the flash is compared even if the
            // program ends before the Complete screen has been drawn.
            if (s == Complete)
                sawComplete = true;

            scheduleAnchoredSteps();
            judgeBounds (s, now);
            // The program's run stops at its first breach. A broken variant runs on, because the
            // invariant meant to catch it may break only later, for instance once the flash is
            // compared.
            return verdict.broken.empty() || variant != Variant::none;
        }

        void judgeBounds (int s, juce::int64 now)
        {
            // Every attempt counts, a write the library refused too.
            const auto written = SIM_CallCount ("HID_Write");

            if (written != lastWrittenCount || s != lastState)
            {
                // Each poll of a busy device is a write and restarts the quiet time, but not this
                // one. Only thus does a device that stays busy for ever run into the bounds on
                // BlockWait and FinishWait.
                if (s != lastState)
                    stateSinceMs = now;

                lastWrittenCount = written;
                lastState = s;
                lastWriteChangeMs = now;
            }

            // Without a worker nothing is bound to be sent; whether the run then rests rightly is
            // for atRest() and the check for stillness to say.
            if (! driver->component().isThreadRunning())
                return;

            // Waiting for the person is no sticking; everything else has a bound.
            if (s == Ready)
                return;

            const auto quiet = now - lastWriteChangeMs;
            const auto ended = s == Complete || isResultCode (s);
            // After an end state the worker gets two reply waits, 2 * 5000 + 250 = 10250 ms, to
            // take its leave. Before that it gets one reply wait and one pause between polls: 5250
            // ms plus blockPollMs.
            const auto quietBound = ended ? 2 * replyWaitMs + slackMs : replyWaitMs + Protocol::blockPollMs + slackMs;

            if (quiet > quietBound)
                breaks (Invariant::ends, "nothing sent for " + juce::String (quiet) + " ms in state " + stateName (s));

            const auto inState = now - stateSinceMs;

            // The last poll may itself go unanswered, so a full reply wait comes on top: 65250 ms
            // here and, by the same sum, 125250 ms for the finish.
            if (s == BlockWait && inState > blockBusyBoundMs + replyWaitMs + slackMs)
                breaks (Invariant::ends, "a block busy for " + juce::String (inState) + " ms");

            if (s == FinishWait && inState > finishBoundMs + replyWaitMs + slackMs)
                breaks (Invariant::ends, "the finish awaited for " + juce::String (inState) + " ms");
        }

        // True when only the person could make anything happen and has nothing more to do. A
        // worker may still be running on the Ready screen, where it waits for Start.
        bool atRest()
        {
            if (! steps.empty())
                return false;

            auto& component = driver->component();
            const auto s = state();

            if (component.isUpdatePending() || (component.isThreadRunning() && s != Ready) || (leaving && shown (okButton())))
                return false;

            // Elements waiting for a screen that has not come yet: the first screen and the Ready
            // screen may still come (a device plugged in late, the opening queries).
            for (size_t i = 0; i < schedule.elements.size(); ++i)
            {
                const auto& e = schedule.elements[i];

                // Only actions for an end screen that observe() has yet to anchor hold the run
                // open. One meant for a Ready screen that never came, say after a failed opening
                // query, must not, or the run would count as stuck.
                if (scheduled.count (i) == 0 && e.kind == Kind::user && e.a == Schedule::endScreen
                     && (s == Complete || isResultCode (s)))
                    return false;
            }

            if (s == Idle && component.isThreadRunning())
                return false;

            // A run may rest on the first or the Ready screen, which judgeEndScreen() does not
            // see.
            judgeScreen (s);
            return true;
        }

        //==============================================================================
        void judgeScreen (int s)
        {
            const auto ok = shown (okButton()), cancel = shown (cancelButton());
            // A state that fits none of the groups below is left unjudged.
            bool right = true;

            if (s == Idle || s == Ready)     right = ok && cancel;
            else if (isTransferring (s))     right = ! ok && ! cancel;
            else if (s == Complete)          right = ok && ! cancel;
            else if (isResultCode (s))       right = ! ok && cancel;

            if (! right)
                breaks (Invariant::screenShowsState, "state " + stateName (s) + " shows OK " + (ok ? "yes" : "no")
                                                     + ", Cancel/Close " + (cancel ? "yes" : "no"));
        }

        void judgeEndScreen (int s)
        {
            judgeScreen (s);

            if (! isResultCode (s))
                return;

            // The form the person reads: a state of 26 becomes "0x001A". The comparison minds case
            // and padding, so "0x1a" on the screen would be a breach.
            const auto code = "0x" + juce::String::toHexString (s).toUpperCase().paddedLeft ('0', 4);
            const auto text = driver->component().getMessageText();

            if (! isOneOfTheCodes (s) || ! text.contains (code))
                breaks (Invariant::failureShowsCode, "the failure screen of " + code + " reads \"" + text.replace ("\n", " ") + "\"");

            // Stricter than the check above, which a failure screen passes with any declared code:
            // here it must be the one code the schedule leaves possible.
            if (expectedCode != 0 && s != expectedCode)
                breaks (Invariant::failureShowsCode, "the schedule decides " + stateName (expectedCode) + ", the screen shows " + code);
        }

        void judgeTheEnd()
        {
            // The library: opened, and closed as often. Never opened, the run saw no device at all
            // (under wine without an X server, where no window for the library's messages is made),
            // and judged nothing of the program.
            if (SIM_CallCount ("HID_Initialize") == 0 || SIM_CallCount ("HID_Finalize") != SIM_CallCount ("HID_Initialize")
                 || SIM_CallCount ("HID_Stop") < SIM_CallCount ("HID_Start"))
                breaks (Invariant::libraryClosed, "HID_Initialize " + juce::String (SIM_CallCount ("HID_Initialize"))
                                                  + " times, HID_Finalize " + juce::String (SIM_CallCount ("HID_Finalize")));

            const auto reports = UpdateDriver::written();
            int firstTransfer = -1, firstEnd = -1;

            for (int i = 0; i < (int) reports.size(); ++i)
            {
                // The second byte of a written report is its command code.
                const auto code = reports[(size_t) i][1];

                // Status, Version and Leave may be sent without Start; the first command of any
                // other kind counts as the beginning of the update.
                if (firstTransfer < 0 && code != CmdStatus && code != CmdVersion && code != CmdLeave)
                    firstTransfer = i;

                if (firstEnd < 0 && (code == CmdLeave || code == CmdFinish))
                    firstEnd = i;
            }

            // With 40 reports and Leave at index 37, 40 - 37 - 1 = 2 came too late.
            if (firstEnd >= 0 && firstEnd + 1 < (int) reports.size())
                breaks (Invariant::silentAfterEnd, juce::String ((int) reports.size() - firstEnd - 1) + " reports after "
                                                   + (reports[(size_t) firstEnd][1] == CmdLeave ? "Leave" : "Finish")
                                                   + ", the first of code " + juce::String (reports[(size_t) firstEnd + 1][1]));

            if (firstTransfer >= 0)
            {
                const auto readyAt = anchorAt[Schedule::readyScreen];
                const auto admitted = readyAt >= 0 && std::any_of (presses.begin(), presses.end(), [&] (const Press& p)
                {
                    // One press that began late enough is sufficient, whatever earlier ones there
                    // were. It must also precede the command: with 5 reports written when it was
                    // made, it admits an update whose first command has index 5 or higher.
                    return p.beganMs >= readyAt + holdMs && p.writtenBefore <= firstTransfer;
                });

                if (! admitted)
                    breaks (Invariant::writesAfterStart, "command " + juce::String (reports[(size_t) firstTransfer][1])
                                                         + " written with no Start pressed a second after the Ready screen appeared");
            }

            if (sawComplete)
            {
                const auto allSections = std::any_of (schedule.elements.begin(), schedule.elements.end(),
                                                      [] (const Schedule::Element& e) { return e.kind == Kind::otherStamp; });
                // With the image's own stamp on the device, only the 0x141000 bytes from 0x90000
                // up to 0x1D1000 are compared; with another stamp, everything from 0 up to
                // 0x1E0000.
                const auto from = allSections ? 0 : 0x90000;
                const auto to = allSections ? 0x1E0000 : 0x1D1000;
                // The image as the driver wrote it, before anything became of the file.
                static const auto written = ImageBuilder().build();
                // Compared with a fresh default image, not with the file. If the file was replaced
                // on the Ready screen, a Complete with the replacement's bytes in flash is
                // therefore a breach.
                const auto flash = UpdateDriver::flash (from, to - from);
                const juce::MemoryBlock image (static_cast<const char*> (written.getData()) + from, (size_t) (to - from));

                if (flash != image)
                    breaks (Invariant::completeMeansFlash, "Complete shown, but the device's flash differs from the image");
            }
        }

        //==============================================================================
        struct Press
        {
            juce::int64 beganMs;
            // For a click, the reports written when it began; for the Return key, those written by
            // its release.
            int writtenBefore;
        };

        const Schedule& schedule;
        const Variant variant;
        // Declared before the driver and so destroyed after it, as the component waits on this
        // clock until its end. It registers itself as the one current clock of the process, so two
        // Runs must not exist at once.
        CampaignClock clock;
        std::unique_ptr<UpdateDriver> driver;
        Verdict verdict;

        juce::int64 startMs = 0, okAtMs = -1;
        // When each screen first appeared, on the campaign's clock. The value -1 means not yet and
        // holds back the elements tied to that screen.
        juce::int64 anchorAt[Schedule::screenCount] = { -1, -1, -1, -1 };
        std::vector<Step> steps;
        // Indices into the schedule's elements, not moments: those already turned into steps.
        std::set<size_t> scheduled;
        std::vector<Press> presses;
        bool returnDown = false, quitting = false, sawComplete = false, leaving = false;
        // Real time, since the campaign's clock cannot measure how long it has itself been
        // standing still.
        std::optional<std::chrono::steady_clock::time_point> stillSince;
        juce::int64 returnBeganMs = -1;
        int expectedCode = 0;

        int lastWrittenCount = 0;
        int lastState = Idle;
        juce::int64 lastWriteChangeMs = 0, stateSinceMs = 0;

       #if defined (_WIN32)
        HANDLE lockedFile = INVALID_HANDLE_VALUE;
       #else
        juce::String lockedPath;
       #endif
    };
}

//==============================================================================
const char* nameOf (Invariant invariant)
{
    switch (invariant)
    {
        case Invariant::ends:               return "never sticks";
        case Invariant::writesAfterStart:   return "nothing written before Start after the hold";
        case Invariant::silentAfterEnd:     return "nothing after Leave or Finish";
        case Invariant::completeMeansFlash: return "Complete only with the image in flash";
        case Invariant::failureShowsCode:   return "a failure screen shows its result code";
        case Invariant::screenShowsState:   return "the screen shows the state";
        case Invariant::libraryClosed:      return "the library is closed at the end";
        case Invariant::count:              break;
    }

    return "?";
}

const char* nameOf (Variant variant)
{
    switch (variant)
    {
        case Variant::none:                 return "the program";
        case Variant::startAtOnce:          return "a Start that acts at once";
        case Variant::unboundedReplyWait:   return "a reply wait without its bound";
        case Variant::lostBlockComplete:    return "a Complete that takes the device's word for the flash";
        case Variant::count:                break;
    }

    return "?";
}

// The control mode passes a variant only if this very invariant breaks; a breach of another does
// not count. A value without a partner gives Invariant::count, which no breach carries, so it is
// never caught.
Invariant meantToCatch (Variant variant)
{
    switch (variant)
    {
        // With no hold, a Start pressed 400 ms after the Ready screen already begins the update,
        // and no press from 1000 ms on is there to admit its first command.
        case Variant::startAtOnce:          return Invariant::writesAfterStart;
        case Variant::unboundedReplyWait:   return Invariant::ends;
        // The device drops one block, the update still arrives at Complete, and the comparison of
        // the flash with the image shows the gap.
        case Variant::lostBlockComplete:    return Invariant::completeMeansFlash;
        case Variant::none:
        case Variant::count:                break;
    }

    return Invariant::count;
}

bool Verdict::caught (Invariant invariant) const
{
    return std::any_of (broken.begin(), broken.end(), [=] (const Broken& b) { return b.invariant == invariant; });
}

juce::String Verdict::describe() const
{
    juce::String text;

    for (const auto& b : broken)
        text << "  broken: " << nameOf (b.invariant) << ": " << b.detail << "\n";

    return text;
}

// Must be called on the message thread with JUCE initialised, as it dispatches messages itself,
// and for one schedule at a time, since the clock and the simulator serve the whole process.
Verdict run (const Schedule& schedule, Variant variant)
{
    Run one (schedule, variant);
    return one.go();
}

// Leaves out one element at a time and keeps each cut after which the same invariant still breaks.
// If elements 1 and 3 of five cause the failure, 0, 2 and 4 go in turn, and two last tries confirm
// that neither of the rest can: eight runs in all. For n elements it takes at most n * (n + 1) /
// 2.
Schedule shrink (const Schedule& failing, Invariant invariant, Variant variant)
{
    std::vector<int> kept;

    for (int i = 0; i < (int) failing.elements.size(); ++i)
        kept.push_back (i);

    for (bool cut = true; cut;)
    {
        cut = false;

        for (size_t i = 0; i < kept.size(); ++i)
        {
            std::vector<int> fewer;

            for (size_t j = 0; j < kept.size(); ++j)
                if (j != i)
                    fewer.push_back (kept[j]);

            // Only the invariant of the original failure counts; otherwise the cuts could drift to
            // a schedule that fails for a different reason.
            if (run (failing.keeping (fewer), variant).caught (invariant))
            {
                kept = std::move (fewer);
                cut = true;
                // Starts again from the front, because an element that was needed before may have
                // become superfluous with this cut.
                break;
            }
        }
    }

    // No single element can be left out any more, though leaving out two at once might still fail.
    // If nothing could be cut, all the elements are still in it.
    return failing.keeping (kept);
}
}
