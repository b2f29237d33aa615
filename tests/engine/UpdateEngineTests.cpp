#include <gtest/gtest.h>

#include "screen/MainComponent.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/UpdateStateChange.h"
#include "engine/ProtocolConstants.h"
#include "simulator/SimulatorControl.h"
#include "simulator/builders/ImageBuilder.h"
#include "simulator/builders/ReplyScriptBuilder.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdateDriver.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#if defined (_WIN32)
 #include <windows.h>
#else
 #include <pthread.h>
 #include <sched.h>
#endif

using testing_support::pumpMessages;
using testing_support::pumpUntil;

namespace
{
    constexpr int deviceNumber = 3;
    constexpr juce::uint32 imageStamp = 0x20251231;
    constexpr juce::uint32 otherStamp = 0x20240315;

    // Chunk counts of one block: full 62-byte chunks, then the last one announced by its length.
    constexpr int dataCommandsFor (int blockLength)     { return (blockLength - 1) / 62 + 1; }

    constexpr int blockLength = Protocol::blockLength;
    constexpr int dataCommandsWhole =   4 * dataCommandsFor (blockLength) + dataCommandsFor (0x10000)   // section 0
                                      + 10 * dataCommandsFor (blockLength)                              // section 1
                                      + dataCommandsFor (0x10000);                                      // section 2
    constexpr int dataCommandsTail  =   10 * dataCommandsFor (blockLength) + dataCommandsFor (0x1000);

    //==============================================================================
    // One update driven through the real main component, against the simulated device, with the
    // image of version 1.10 (stamped imageStamp) unless another is given.
    UpdateDriver::Options engineRun (const ImageBuilder& builder = ImageBuilder().withSeed (11).withVersionText ("1.10").withStamp (imageStamp))
    {
        UpdateDriver::Options options;
        options.deviceNumber = deviceNumber;
        options.image = builder;
        options.imageFileName = "kldbr1__v110.bin";
        return options;
    }

    class UpdateRun
    {
    public:
        explicit UpdateRun (const UpdateDriver::Options& options = engineRun())
            : driver (options)
        {
            EXPECT_TRUE (driver.imageWritten());
        }

        void press (const juce::String& buttonName)
        {
            EXPECT_TRUE (driver.press (buttonName)) << "no button " << buttonName;
        }

        // Pumps the message loop (replies arrive there) until the state is `wanted` or final.
        int runUntil (int wanted, int timeoutMs = 60000)    { return driver.runUntil (wanted, timeoutMs); }

        // Runs an update to its end: OK, then Start once the device answered.
        int runToEnd()
        {
            const auto outcome = driver.runToEnd();
            EXPECT_TRUE (outcome.okPressed);
            return outcome.state;
        }

        bool workerEndedByItself() const                    { return driver.workerEndedByItself(); }
        MainComponent& component() const                    { return driver.component(); }
        juce::File imageFile() const                        { return driver.imageFile(); }

        juce::MemoryBlock flash (int address, int length) const         { return UpdateDriver::flash (address, length); }
        juce::MemoryBlock imageBytes (int offset, int length) const     { return driver.imageBytes (offset, length); }

        // Every report the program wrote with this command code, in order.
        std::vector<UpdateDriver::Report> written (int code) const      { return UpdateDriver::written (code); }

    private:
        UpdateDriver driver;
    };

    // Keeps the calling thread, and the threads it starts, on the first processor core.
    class OneCore
    {
    public:
        OneCore()
        {
           #if defined (_WIN32)
            previous = SetThreadAffinityMask (GetCurrentThread(), 1);
           #else
            pinned = pthread_getaffinity_np (pthread_self(), sizeof (previous), &previous) == 0;
            cpu_set_t first;
            CPU_ZERO (&first);
            CPU_SET (0, &first);
            pinned = pinned && pthread_setaffinity_np (pthread_self(), sizeof (first), &first) == 0;
           #endif
        }

        ~OneCore()
        {
           #if defined (_WIN32)
            if (previous != 0)
                SetThreadAffinityMask (GetCurrentThread(), previous);
           #else
            if (pinned)
                pthread_setaffinity_np (pthread_self(), sizeof (previous), &previous);
           #endif
        }

    private:
       #if defined (_WIN32)
        DWORD_PTR previous = 0;
       #else
        cpu_set_t previous {};
        bool pinned = false;
       #endif

        JUCE_DECLARE_NON_COPYABLE (OneCore)
    };

    juce::uint32 littleEndian (const UpdateDriver::Report& report, int at)
    {
        return (juce::uint32) report[(size_t) at] | ((juce::uint32) report[(size_t) at + 1] << 8)
             | ((juce::uint32) report[(size_t) at + 2] << 16) | ((juce::uint32) report[(size_t) at + 3] << 24);
    }

    void setDeviceVersion (const char* text, juce::uint32 stamp)
    {
        SIM_SetDeviceVersion (reinterpret_cast<const unsigned char*> (text), stamp);
    }
}

//==============================================================================
TEST (UpdateEngine, FullUpdateWritesEverySectionInSixteenBlocks)
{
    UpdateRun run;
    setDeviceVersion ("1.02", otherStamp);

    EXPECT_EQ (run.runToEnd(), Complete);
    pumpUntil ([] { return SIM_FinishReceived() == 1; });

    EXPECT_EQ (run.flash (0, 0x1E0000), run.imageBytes (0, 0x1E0000));
    EXPECT_EQ (SIM_BlocksWritten(), 16);
    EXPECT_EQ (SIM_CommandCount (CmdBeginBlock), 16);
    EXPECT_EQ (SIM_CommandCount (CmdChecksum), 16);
    EXPECT_EQ (SIM_CommandCount (CmdLastLength), 16);
    EXPECT_EQ (SIM_CommandCount (CmdData), dataCommandsWhole);
    EXPECT_EQ (SIM_CommandCount (CmdStatus), 1);
    EXPECT_EQ (SIM_CommandCount (CmdVersion), 1);
    EXPECT_EQ (SIM_CommandCount (CmdFinish), 1);
    EXPECT_EQ (SIM_ProtocolViolations(), 0);

    const auto prepare = run.written (CmdPrepare);
    ASSERT_EQ (prepare.size(), (size_t) 1);
    EXPECT_EQ (prepare[0][0], 0xF1);
    EXPECT_EQ (littleEndian (prepare[0], 2), Protocol::preparedRegionAddress);
    EXPECT_EQ (prepare[0][6], 0xFF);
    EXPECT_EQ (littleEndian (prepare[0], 7), Protocol::preparedRegionLengthFull);

    EXPECT_DOUBLE_EQ (run.component().getProgress(), 1.0);
    EXPECT_TRUE (run.workerEndedByItself());
}

TEST (UpdateEngine, EqualStampsSkipTheFirstSectionAndShrinkTheLast)
{
    UpdateRun run;
    setDeviceVersion ("1.10", imageStamp);

    EXPECT_EQ (run.runToEnd(), Complete);

    EXPECT_EQ (SIM_BlocksWritten(), 11);
    EXPECT_EQ (SIM_CommandCount (CmdData), dataCommandsTail);
    EXPECT_EQ (SIM_ProtocolViolations(), 0);

    const auto prepare = run.written (CmdPrepare);
    ASSERT_EQ (prepare.size(), (size_t) 1);
    EXPECT_EQ (prepare[0][0], 0xF2);
    EXPECT_EQ (littleEndian (prepare[0], 2), Protocol::preparedRegionAddress);
    EXPECT_EQ (littleEndian (prepare[0], 7), Protocol::preparedRegionLengthTail);

    // The last block is 66 chunks of 62 and one of 4, announced by its length.
    const auto lastLengths = run.written (CmdLastLength);
    ASSERT_FALSE (lastLengths.empty());
    EXPECT_EQ (lastLengths.back()[0], 0xF7);
    EXPECT_EQ (lastLengths.back()[2], 4);

    EXPECT_EQ (run.flash (0x90000, 0x141000), run.imageBytes (0x90000, 0x141000));
    juce::MemoryBlock erased (0x90000);
    erased.fillWith (0xFF);
    EXPECT_EQ (run.flash (0, 0x90000), erased);
}

//==============================================================================
namespace
{
    struct FaultCase
    {
        const char* label;
        std::function<void()> setUp;
        int expectedState;
        std::map<int, int> expectedCommands;   // command code -> how many the device received
    };

    void fault (int code, int occurrence, int kind, int value = 0)
    {
        SIM_SetFault (code, occurrence, kind, value);
    }
}

TEST (UpdateEngine, EveryDeviceFaultEndsTheUpdateWithItsCode)
{
    const FaultCase cases[] =
    {
        { "status error 1",               [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 1); },       DeviceError1,  { { CmdStatus, 1 }, { CmdVersion, 0 } } },
        { "status error 2",               [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 2); },       DeviceError2,  { { CmdVersion, 0 } } },
        { "status error 3",               [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 3); },       DeviceError3,  { { CmdVersion, 0 } } },
        { "status error 4",               [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 4); },       DeviceError4,  { { CmdVersion, 0 } } },
        { "status error 5",               [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 5); },       ProtocolError, { { CmdVersion, 0 } } },
        { "status error 9",               [] { fault (CmdStatus, 1, SIM_FAULT_ERROR, 9); },       ProtocolError, { { CmdVersion, 0 } } },
        { "status busy code",             [] { fault (CmdStatus, 1, SIM_FAULT_CODE, 0x83); },     ProtocolError, { { CmdVersion, 0 } } },
        { "status for another target",    [] { fault (CmdStatus, 1, SIM_FAULT_OTHER_TARGET); },   ProtocolError, { { CmdVersion, 0 } } },
        { "version wrong code",           [] { fault (CmdVersion, 1, SIM_FAULT_CODE, 0x80); },    ProtocolError, { { CmdPrepare, 0 } } },
        { "version text 1,00",            [] { setDeviceVersion ("1,00", otherStamp); },          DeviceStampInvalid, { { CmdPrepare, 0 } } },
        { "device stamp out of bounds",   [] { setDeviceVersion ("1.02", 0x20241301); },          DeviceStampInvalid, { { CmdPrepare, 0 } } },
        { "prepare refused",              [] { fault (CmdPrepare, 1, SIM_FAULT_ERROR, 1); },      ProtocolError, { { CmdBeginBlock, 0 } } },
        { "block begin refused",          [] { fault (CmdBeginBlock, 2, SIM_FAULT_CODE, 0x85); }, ProtocolError, { { CmdBeginBlock, 2 }, { CmdChecksum, 1 } } },
        // A rejected chunk: the rest of the block still goes, but no checksum follows.
        { "data chunk refused",           [] { fault (CmdData, 5, SIM_FAULT_ERROR, 1); },         ProtocolError, { { CmdData, dataCommandsFor (blockLength) }, { CmdChecksum, 0 } } },
        { "last length refused",          [] { fault (CmdLastLength, 1, SIM_FAULT_CODE, 0x83); }, ProtocolError, { { CmdData, dataCommandsFor (blockLength) }, { CmdChecksum, 0 } } },
        // A reply for another target ends the update whatever its code, even a plain OK.
        { "data for another target",      [] { fault (CmdData, 3, SIM_FAULT_OTHER_TARGET); },     ProtocolError, { { CmdChecksum, 0 }, { CmdBeginBlock, 1 } } },
        { "checksum error 2",             [] { fault (CmdChecksum, 2, SIM_FAULT_ERROR, 2); },     DeviceError2,  { { CmdChecksum, 2 }, { CmdBlockStatus, 1 } } },
        { "checksum error 3",             [] { fault (CmdChecksum, 1, SIM_FAULT_ERROR, 3); },     ProtocolError, { { CmdBlockStatus, 0 } } },
        { "block status error 3",         [] { fault (CmdBlockStatus, 1, SIM_FAULT_ERROR, 3); },  DeviceError3,  { { CmdBeginBlock, 1 } } },
        { "block status error 4",         [] { fault (CmdBlockStatus, 1, SIM_FAULT_ERROR, 4); },  DeviceError4,  { { CmdBeginBlock, 1 } } },
        { "block status error 1",         [] { fault (CmdBlockStatus, 1, SIM_FAULT_ERROR, 1); },  ProtocolError, { { CmdBeginBlock, 1 } } },
        { "block status unknown code",    [] { fault (CmdBlockStatus, 1, SIM_FAULT_CODE, 0x80); },ProtocolError, { { CmdBeginBlock, 1 } } },
        { "completion for another target",[] { fault (CmdCompletion, 1, SIM_FAULT_OTHER_TARGET); }, ProtocolError, { { CmdCompletion, 1 }, { CmdFinish, 0 } } },
        // The device answered that it is done, but could not be told to finish: not complete.
        { "finish cannot be written",     [] { fault (CmdFinish, 1, SIM_FAULT_WRITE_FAILS); },    ProtocolError, { { CmdCompletion, 1 }, { CmdFinish, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdateRun run;
        c.setUp();

        EXPECT_EQ (run.runToEnd(), c.expectedState);
        EXPECT_TRUE (run.workerEndedByItself());

        for (const auto& [code, count] : c.expectedCommands)
            EXPECT_EQ (SIM_CommandCount (code), count) << "command 0x" << std::hex << code;

        EXPECT_EQ (SIM_CommandCount (CmdFinish), c.expectedState == Complete ? 1 : 0);
    }
}

TEST (UpdateEngine, UnsetDeviceVersionReadsAsZero)
{
    UpdateRun run;
    const unsigned char unset[] = { 0xFF, 0xFF, 0xFF, 0xFF };
    SIM_SetDeviceVersion (unset, otherStamp);

    run.press ("OK");
    EXPECT_EQ (run.runUntil (Ready), Ready);
    EXPECT_TRUE (pumpUntil ([&] { return run.component().getMessageText().contains ("Current Version: Ver. 0.00"); }, 2000))
        << run.component().getMessageText();
    EXPECT_TRUE (run.component().getMessageText().contains ("Update Version: Ver. 1.10"));
}

TEST (UpdateEngine, BusyBlocksArePolledUntilDoneAndCompletionCreepsBelowItsCap)
{
    UpdateRun run;
    setDeviceVersion ("1.10", imageStamp);   // eleven blocks: enough, and quicker
    SIM_SetBusyPolls (5, 203);

    EXPECT_EQ (run.runToEnd(), Complete);

    EXPECT_EQ (SIM_CommandCount (CmdBlockStatus), 11 * 6);
    EXPECT_EQ (SIM_CommandCount (CmdCompletion), 204);
    EXPECT_DOUBLE_EQ (run.component().getProgress(), 1.0);
}

TEST (UpdateEngine, NoReplyEndsWithReplyTimeout)
{
    UpdateRun run;
    fault (CmdBlockStatus, 1, SIM_FAULT_NO_REPLY);

    EXPECT_EQ (run.runToEnd(), ReplyTimeout);
    EXPECT_TRUE (run.workerEndedByItself());
    EXPECT_EQ (SIM_CommandCount (CmdBlockStatus), 1);
    EXPECT_EQ (SIM_CommandCount (CmdBeginBlock), 1);
}

TEST (UpdateEngine, RemovalWhileAwaitingABlockEndsAtOnceAndWritesNothingMore)
{
    UpdateRun run;
    SIM_SetBusyPolls (50, 0);
    fault (CmdBlockStatus, 3, SIM_FAULT_REMOVE);

    run.press ("OK");
    ASSERT_EQ (run.runUntil (Ready), Ready);
    run.press ("OK");

    ASSERT_TRUE (pumpUntil ([&] { return run.component().getUpdateState() == DeviceRemoved; }, 60000));
    ASSERT_TRUE (pumpUntil ([&] { return ! run.component().isThreadRunning(); }, 6000));
    const auto writtenAtRemoval = SIM_WrittenCount();

    pumpMessages (300);
    EXPECT_EQ (SIM_WrittenCount(), writtenAtRemoval);
    EXPECT_EQ (SIM_CommandCount (CmdBlockStatus), 3);
    EXPECT_EQ (run.component().getUpdateState(), DeviceRemoved);
}

// The quit sequence in the middle of a block, with the worker waiting for a chunk's reply (held
// back, as a reply is that the blocked message thread could not take in). The woken worker has to
// see its exit flag at once: another exchange would wait for a reply that cannot come while the
// message thread waits for the worker, and the worker would be ended by force after 5000 ms.
//
// On one processor core the woken worker runs before the quit sequence goes on, which is what
// makes the order matter; with two cores it would seldom show.
TEST (UpdateEngine, QuitDuringATransferEndsTheWorkerWithoutAnotherCommand)
{
    const OneCore oneCore;

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        UpdateRun run;
        run.press ("OK");
        ASSERT_EQ (run.runUntil (Ready), Ready);
        run.press ("OK");

        const auto chunksBefore = 50 + 37 * attempt;
        ASSERT_TRUE (pumpUntil ([&] { return SIM_CommandCount (CmdData) >= chunksBefore; }, 60000));
        SIM_HoldMessages (1);
        pumpMessages (5);

        const auto written = SIM_WrittenCount();
        run.component().stopWorker();

        EXPECT_FALSE (run.component().isThreadRunning()) << "attempt " << attempt;
        EXPECT_EQ (SIM_WrittenCount(), written) << "attempt " << attempt;
        SIM_HoldMessages (0);

        if (HasFailure())
            break;
    }
}

//==============================================================================
namespace
{
    constexpr int wholeUpdateTimeoutMs = 300000;

    struct ImageChangeCase
    {
        const char* label;
        std::function<void (const juce::File& image)> change;
    };

    void flipByte (const juce::File& file, int offset)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        bytes[(size_t) offset] = (char) ~bytes[(size_t) offset];
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

   #if defined (_WIN32)
    // What a virus scanner does to a new file: it holds it open and shares it with nobody.
    struct ExclusiveHold
    {
        HANDLE handle = INVALID_HANDLE_VALUE;

        ~ExclusiveHold()    { release(); }

        void release()
        {
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle (handle);

            handle = INVALID_HANDLE_VALUE;
        }
    };

    ExclusiveHold exclusiveHold;
   #endif
}

// The image is checked when OK is pressed and sent after Start: the bytes that passed the check
// are the ones sent, whatever happens to the file in between, and nothing that happens to it can
// stop the update half-way.
TEST (UpdateEngine, ImageChangedAfterItsCheckNeitherReachesTheDeviceNorStopsTheUpdate)
{
    const ImageChangeCase cases[] =
    {
        { "removed",                [] (const juce::File& f) { f.deleteFile(); } },
        { "cut to 1 MiB",           [] (const juce::File& f) { juce::FileOutputStream s (f); s.setPosition (0x100000); s.truncate(); } },
        { "another payload",        [] (const juce::File& f) { ImageBuilder().withSeed (12).withVersionText ("1.10").withStamp (imageStamp).writeTo (f); } },
        { "a byte of section 1",    [] (const juce::File& f) { flipByte (f, 0x150000); } },
        // Same payload: only the version text (section 2) and the CRC (never sent) differ.
        { "an image the check rejects, version 9.99",
          [] (const juce::File& f) { ImageBuilder().withSeed (11).withVersionText ("9.99").withStamp (imageStamp).withBadCrc().writeTo (f); } },
       #if defined (_WIN32)
        { "held open without sharing",
          [] (const juce::File& f)
          {
              exclusiveHold.handle = CreateFileW (f.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
              ASSERT_NE (exclusiveHold.handle, INVALID_HANDLE_VALUE);
          } },
       #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdateRun run;
        setDeviceVersion ("1.02", otherStamp);

        run.press ("OK");
        ASSERT_EQ (run.runUntil (Ready), Ready);
        c.change (run.imageFile());
        run.press ("OK");

        // A whole update each: a loaded machine running it under wine may take minutes.
        EXPECT_EQ (run.runUntil (Complete, wholeUpdateTimeoutMs), Complete);
        pumpUntil ([&] { return ! run.component().isThreadRunning(); });
        EXPECT_TRUE (run.workerEndedByItself());

        EXPECT_EQ (SIM_BlocksWritten(), 16);
        EXPECT_EQ (SIM_CommandCount (CmdFinish), 1);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
        EXPECT_TRUE (run.flash (0, 0x1E0000) == run.imageBytes (0, 0x1E0000)) << "the flash is not the checked image";

       #if defined (_WIN32)
        exclusiveHold.release();
       #endif
    }
}

//==============================================================================
namespace
{
    struct StrayReportCase
    {
        const char* label;
        std::function<void()> setUp;
        std::function<void()> inReady;
        int straysInReady;
    };
}

// Reports that come while no exchange waits, or wait behind an answer: a device that repeats an
// answer, or sends one nobody asked for. Each is dropped and counted; none is taken for the answer
// to a later command or written over the reply the worker is reading (a data race ThreadSanitizer
// sees).
TEST (UpdateEngine, ReportsNobodyAskedForAreDroppedAndCounted)
{
    const StrayReportCase cases[] =
    {
        { "answer to a chunk repeated in the middle of a block", [] { fault (CmdData, 100, SIM_FAULT_REPEAT); }, [] {}, 0 },
        { "answer to a block status repeated",                   [] { fault (CmdBlockStatus, 2, SIM_FAULT_REPEAT); }, [] {}, 0 },
        { "answer to the completion poll repeated",              [] { fault (CmdCompletion, 1, SIM_FAULT_REPEAT); }, [] {}, 0 },

        // The copy is there to read before the next command goes out, but its message comes after
        // it: read only then, the block's "done" was taken for the next block's Begin answer.
        { "block status answer repeated, its message late",      [] { fault (CmdBlockStatus, 2, SIM_FAULT_REPEAT, 150); }, [] {}, 0 },
        { "a report of its own while Ready",                     [] {},
          []
          {
              const unsigned char blockDone[64] = { TargetDevice, ReplyBlockDone };
              SIM_QueueInput (deviceNumber, blockDone, 64, 64);
          }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        UpdateRun run;
        setDeviceVersion ("1.02", otherStamp);
        c.setUp();

        run.press ("OK");
        ASSERT_EQ (run.runUntil (Ready), Ready);
        c.inReady();
        pumpUntil ([&] { return run.component().getStrayReportCount() == c.straysInReady; });
        EXPECT_EQ (run.component().getUpdateState(), Ready);
        run.press ("OK");

        pumpUntil ([&] { return ! run.component().isThreadRunning(); }, 120000);
        pumpUntil ([&] { return run.component().getStrayReportCount() > 0 && SIM_WaitPosted (0) != 0; }, 5000);
        pumpMessages (20);

        EXPECT_EQ (run.component().getUpdateState(), Complete);
        EXPECT_EQ (run.component().getStrayReportCount(), 1);
        EXPECT_EQ (SIM_ProtocolViolations(), 0);
        EXPECT_EQ (SIM_FinishReceived(), 1);
        EXPECT_TRUE (run.flash (0, 0x1E0000) == run.imageBytes (0, 0x1E0000));
    }
}

//==============================================================================
// A device that only plays back the builder's whole update: the program has to take exactly
// those replies to Complete, one command per reply and the Finish after them, as it does with the
// simulated device itself.
TEST (UpdateEngine, WholeUpdateReplyScriptTakesTheUpdateToComplete)
{
    struct ScriptCase
    {
        const char* label;
        const char* deviceVersion;
        juce::uint32 deviceStamp;
        int blocks;
    };

    const ScriptCase cases[] =
    {
        { "stamps differ", "1.02", otherStamp, 16 },
        { "stamps equal",  "1.10", imageStamp, 11 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto options = engineRun();
        const auto script = ReplyScriptBuilder().wholeUpdate (*options.image, c.deviceVersion, c.deviceStamp);
        options.replyScript = script.build();
        UpdateRun run (options);

        EXPECT_EQ (run.runToEnd(), Complete);
        EXPECT_TRUE (run.workerEndedByItself());
        EXPECT_EQ (SIM_ScriptRepliesLeft(), 0);
        EXPECT_EQ (SIM_WrittenCount(), script.replyCount() + 1);
        // The device model's own counts stay at 0 while a script answers: read the record instead.
        EXPECT_EQ (run.written (CmdBeginBlock).size(), (size_t) c.blocks);
        EXPECT_EQ (run.written (CmdBlockStatus).size(), (size_t) c.blocks);
        EXPECT_EQ (run.written (CmdFinish).size(), (size_t) 1);
        EXPECT_DOUBLE_EQ (run.component().getProgress(), 1.0);
    }
}

// A reply shorter than a report is zero past its length for the step that reads it. The full
// status reply carries, where a version reply keeps them, a valid stamp and version text; the
// version reply behind it holds only its target and code. Read over the status reply's bytes, it
// would pass for a device holding version 1.10; read over zeros, its version text is no text.
TEST (UpdateEngine, AShortReplyReadsAsZerosPastItsLength)
{
    auto options = engineRun();
    options.replyScript = ReplyScriptBuilder()
                              .reply ({ TargetDevice, ReplyOk, 0x20, 0x25, 0x12, 0x31, 0, '1', '.', '1', '0' })
                              .shortReply ({ TargetDevice, ReplyVersion })
                              .build();
    UpdateRun run (options);

    run.press ("OK");
    EXPECT_EQ (run.runUntil (Ready), DeviceStampInvalid);
    EXPECT_TRUE (run.workerEndedByItself());
    EXPECT_EQ (SIM_ScriptRepliesLeft(), 0);
    EXPECT_EQ (run.written (CmdPrepare).size(), (size_t) 0);
}

TEST (UpdateEngine, UpdateStateStoresAnythingButOverDeviceRemoved)
{
    std::atomic<int> state { Idle };

    EXPECT_TRUE (storeUpdateState (state, Ready));
    EXPECT_EQ (state.load(), Ready);

    state = DeviceRemoved;
    EXPECT_FALSE (storeUpdateState (state, ReplyTimeout));
    EXPECT_FALSE (storeUpdateState (state, Idle));
    EXPECT_EQ (state.load(), DeviceRemoved);
}

TEST (UpdateEngine, DeviceRemovedSurvivesAConcurrentWriter)
{
    for (int round = 0; round < 50; ++round)
    {
        std::atomic<int> state { BlockData };
        std::atomic<bool> go { false };

        std::thread writer ([&]
        {
            while (! go) {}
            for (int i = 0; i < 2000; ++i)
                storeUpdateState (state, (i & 1) != 0 ? ReplyTimeout : BlockWait);
        });

        go = true;
        state = DeviceRemoved;   // the removal handler's own write
        writer.join();

        ASSERT_EQ (state.load(), DeviceRemoved) << "round " << round;
    }
}
