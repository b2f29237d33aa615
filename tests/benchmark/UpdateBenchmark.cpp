// Times whole updates through the real main component against the simulated device, the bare
// hand-over of one report between a thread, the device library and a hidden window, and the
// validation of a 2 MiB image, and prints each figure beside its goal. Speed is a goal to watch,
// not a test: nothing here fails on a slow machine. The exit code is nonzero only when something
// did not run at all (an update that did not complete, a reply that never came, an image that did
// not validate), because then there is nothing to time.
//
//     update_benchmark [--runs-0ms N] [--runs-1ms N] [--round-trips N] [--image-runs N] [--tsv]

#include "screen/MainComponent.h"
#include "device/HidLibrary.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/ProtocolConstants.h"
#include "simulator/SimulatorControl.h"
#include "simulator/builders/ImageBuilder.h"
#include "tests/support/UpdateDriver.h"
#include "tests/benchmark/ExchangeRun.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#if defined (_WIN32)
 #include <psapi.h>
#else
 #include <sys/resource.h>
 #include <dirent.h>
 #include <unistd.h>
 #include <cstdlib>
 #include <fstream>
 #include <map>
 #include <sstream>
 #include <string>
#endif

namespace juce
{
    // JUCE's own step of its message loop, the one the program's loop runs: blocks until a
    // message comes, then dispatches it. runDispatchLoopUntil would sleep a whole millisecond
    // whenever the queue is empty, and that millisecond would land on every exchange timed here.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr int deviceNumber = 3;
    constexpr int deviceType = UpdateDriver::supportedDeviceType;
    constexpr juce::uint32 imageStamp = 0x20251231;
    constexpr juce::uint32 deviceStamp = 0x20240315;   // differs from the image's: all 16 blocks go
    constexpr int blocksPerUpdate = 16;
    constexpr UINT inputMessage = Protocol::inputMessage;
    constexpr UINT arrivalMessage = Protocol::arrivalMessage;
    constexpr UINT removalMessage = Protocol::removalMessage;

    // Waits the worker's loop makes before each step, as the program fixes them.
    constexpr double passWaitMs = Protocol::fastPollMs;
    constexpr double blockPollWaitMs = Protocol::blockPollMs;

    constexpr double mebibyte = 1024.0 * 1024.0;

    double secondsBetween (juce::int64 startTicks, juce::int64 endTicks)
    {
        return juce::Time::highResolutionTicksToSeconds (endTicks - startTicks);
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    //==============================================================================
    // CPU time and memory of this whole process (every thread, the simulator's included), as the
    // operating system counts them.
   #if defined (_WIN32)
    double processCpuSeconds()
    {
        FILETIME created {}, exited {}, kernel {}, user {};

        if (! GetProcessTimes (GetCurrentProcess(), &created, &exited, &kernel, &user))
            return 0.0;

        const auto seconds = [] (const FILETIME& t)
        {
            return (double) (((juce::uint64) t.dwHighDateTime << 32) | t.dwLowDateTime) * 1.0e-7;
        };

        return seconds (kernel) + seconds (user);
    }

    PROCESS_MEMORY_COUNTERS memoryCounters()
    {
        PROCESS_MEMORY_COUNTERS counters {};
        counters.cb = sizeof (counters);
        GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters));
        return counters;
    }

    juce::int64 residentBytes()       { return (juce::int64) memoryCounters().WorkingSetSize; }
    juce::int64 peakResidentBytes()   { return (juce::int64) memoryCounters().PeakWorkingSetSize; }

    // Windows keeps its peak for the life of the process.
    bool resetPeakResident()          { return false; }
    const char* const platformName = "windows";
   #else
    double processCpuSeconds()
    {
        rusage usage {};

        if (getrusage (RUSAGE_SELF, &usage) != 0)
            return 0.0;

        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    }

    // A "Name:   1234 kB" line of /proc/self/status, in bytes; -1 when missing.
    juce::int64 statusField (const std::string& name)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.compare (0, name.size() + 1, name + ":") == 0)
                return (juce::int64) std::stoll (line.substr (name.size() + 1)) * 1024;

        return -1;
    }

    juce::int64 residentBytes()       { return statusField ("VmRSS"); }
    juce::int64 peakResidentBytes()   { return statusField ("VmHWM"); }

    // Linux lets a process start its high-water mark afresh from its present resident size.
    bool resetPeakResident()
    {
        std::ofstream clearRefs ("/proc/self/clear_refs");
        clearRefs << "5";
        clearRefs.flush();
        return clearRefs.good();
    }

    // CPU seconds of each thread of this process by thread id, with the thread's name; what the
    // process's total is made of. Threads that nobody named carry the program's own name.
    struct ThreadCpu
    {
        juce::String name;
        double seconds = 0.0;
    };

    std::map<int, ThreadCpu> threadCpuSeconds()
    {
        std::map<int, ThreadCpu> threads;
        const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);

        if (auto* tasks = opendir ("/proc/self/task"))
        {
            while (auto* entry = readdir (tasks))
            {
                const auto tid = std::atoi (entry->d_name);

                if (tid <= 0)
                    continue;

                std::ifstream statFile ("/proc/self/task/" + std::string (entry->d_name) + "/stat");
                std::string stat;
                std::getline (statFile, stat);

                // "tid (name) state ..." where the name may hold spaces and parentheses: the
                // fields after the last ')' are state, then 11 more, then utime and stime.
                const auto open = stat.find ('(');
                const auto close = stat.rfind (')');

                if (open == std::string::npos || close == std::string::npos || close < open)
                    continue;

                std::istringstream fields (stat.substr (close + 1));
                std::string field;
                double utime = 0.0, stime = 0.0;

                for (int i = 3; i <= 15 && (fields >> field); ++i)
                {
                    if (i == 14)  utime = std::atof (field.c_str());
                    if (i == 15)  stime = std::atof (field.c_str());
                }

                threads[tid] = { juce::String (stat.substr (open + 1, close - open - 1)), (utime + stime) / ticksPerSecond };
            }

            closedir (tasks);
        }

        return threads;
    }

    // "message thread 6.1 %, JUCE Timer 0.5 %, ..." over the given wall time: CPU each thread used
    // between the two snapshots. During an update the one unnamed thread besides the message
    // thread is the simulated library's own thread, which posts the device's replies. A thread
    // that ended in between (the worker, which ends at Complete) is no longer listed: what the
    // process used beyond the listed threads is shown as theirs.
    juce::String threadShares (const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                               double processCpuUsed, double wallSeconds)
    {
        auto unlisted = processCpuUsed;

        const auto processName = after.count ((int) getpid()) != 0 ? after.at ((int) getpid()).name : juce::String();
        juce::StringArray shares;

        for (const auto& [tid, thread] : after)
        {
            const auto earlier = before.find (tid);
            const auto used = thread.seconds - (earlier != before.end() ? earlier->second.seconds : 0.0);

            if (used <= 0.0)
                continue;

            unlisted -= used;

            const auto name = tid == (int) getpid() ? juce::String ("message thread")
                            : thread.name == processName ? juce::String ("unnamed (simulator)")
                                                         : thread.name;
            shares.add (name + " " + juce::String (used * 100.0 / wallSeconds, 1) + " %");
        }

        shares.add ("ended threads " + juce::String (juce::jmax (0.0, unlisted) * 100.0 / wallSeconds, 1) + " %");
        return shares.joinIntoString (", ");
    }

    const char* const platformName = "native";
   #endif

    //==============================================================================
    // Runs the message loop as the program's own loop does: blocked until a message comes. Outside
    // the timed spans a timer wakes it every few milliseconds, so that the condition and the
    // time-out are looked at even when nothing else posts a message. Within them it is stopped:
    // its own thread and messages would be CPU time of the benchmark, counted as the program's,
    // and the program's own traffic wakes the loop anyway (every device reply, every refresh
    // request, the progress bar's 30 Hz timer; the bare hand-over posts a message when done).
    class MessageLoop final : private juce::Timer
    {
    public:
        enum class Waking
        {
            regularly,
            byMessagesOnly
        };

        MessageLoop()             { startTimer (wakeIntervalMs); }
        ~MessageLoop() override   { stopTimer(); }

        // Dispatches messages until the condition holds; false when the time-out passed first.
        bool runUntil (const std::function<bool()>& condition, double timeoutMs, Waking waking = Waking::regularly)
        {
            if (waking == Waking::byMessagesOnly)
                stopTimer();

            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
            auto held = true;

            while (! condition())
            {
                if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                {
                    held = condition();
                    break;
                }

                juce::dispatchNextMessageOnSystemQueue (false);
            }

            startTimer (wakeIntervalMs);
            return held;
        }

        void runFor (double milliseconds)
        {
            runUntil ([] { return false; }, milliseconds);
        }

    private:
        void timerCallback() override {}

        static constexpr int wakeIntervalMs = 4;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageLoop)
    };

    //==============================================================================
    // The simulator keeps every report written to it, some 72 bytes each: about 2.3 MB for one
    // update. That is the test double's record, not memory of the program, so it is grown once to
    // more than an update needs before anything is measured; SIM_Reset empties it but keeps its
    // room. The Finish command is used because the device answers it with nothing.
    void growSimulatorRecord()
    {
        constexpr int reportsAhead = 32768;   // one update writes 31 795

        SIM_Reset();
        SIM_AddDevice (deviceNumber, deviceType);

        unsigned char finish[Protocol::reportSize] = {};
        beginCommand (finish, TargetDevice, CmdFinish);

        for (int i = 0; i < reportsAhead; ++i)
            HID_Write (deviceNumber, finish, Protocol::reportSize);

        SIM_Reset();
    }

    //==============================================================================
    struct UpdateFigures
    {
        int latencyMs = 0;
        juce::String failure;          // empty when the update ran to Complete as it should

        double wallMs = 0.0;           // from the Start press until Complete is seen
        double cpuMs = 0.0;            // of the whole process over the same span
        int exchanges = 0;             // commands in that span that wait for a reply
        int passes = 0;                // worker passes that wait 1 ms
        int blockPolls = 0;            // worker passes that wait 100 ms

        juce::int64 memoryGrowth = 0;  // peak resident size over the idle size, from OK to Complete
        bool memoryIsBound = false;    // the peak could not be reset: the growth is at most this
        juce::int64 memoryToReady = -1;     // of that, OK to Ready (image validation, queries)...
        juce::int64 memoryInTransfer = -1;  // ...and Start to Complete over Ready; where the peak resets
        juce::String cpuByThread;      // where the CPU time went, where the system tells

        double mandatedMs() const               { return passes * passWaitMs + blockPolls * blockPollWaitMs; }
        double floorMs() const                  { return exchanges * (double) latencyMs + mandatedMs(); }
        double wallOverFloor() const            { return wallMs / floorMs(); }
        double cpuOverWall() const              { return cpuMs / wallMs; }
        double overheadPerExchangeUs() const    { return (wallMs - mandatedMs()) * 1000.0 / juce::jmax (1, exchanges); }
    };

    // One full update through a fresh main component, driven as a person would: OK on the first
    // screen, Start once the device's version is shown, OK at the end. The driver's waits run on
    // the benchmark's own loop, which wakes only for messages while the transfer is timed.
    UpdateFigures runUpdate (MessageLoop& loop, const juce::File& imageFolder, int latencyMs)
    {
        UpdateFigures figures;
        figures.latencyMs = latencyMs;

        UpdateDriver::Options options;
        options.deviceNumber = deviceNumber;
        options.deviceStamp = deviceStamp;
        options.replyLatencyMs = latencyMs;
        options.image.reset();
        options.imageFolder = imageFolder;
        options.queriesTimeoutMs = 30000;
        options.transferTimeoutMs = 30 * 60 * 1000;
        options.workerEndTimeoutMs = 10000;
        options.pump = [&loop] (UpdateDriver::Phase phase, const std::function<bool()>& condition, int timeoutMs)
        {
            return loop.runUntil (condition, timeoutMs, phase == UpdateDriver::Phase::transfer ? MessageLoop::Waking::byMessagesOnly
                                                                                                : MessageLoop::Waking::regularly);
        };

        UpdateDriver driver (options);

        bool peakWasReset = false, peakResetAtReady = false;
        juce::int64 residentIdle = 0, peakIdle = 0, peakAtReady = 0, residentReady = 0, peakAfter = 0;
        int writtenBeforeStart = 0;
        double cpuStart = 0.0, cpuEnd = 0.0;
        juce::int64 startTicks = 0, endTicks = 0;
       #if ! defined (_WIN32)
        std::map<int, ThreadCpu> threadsAtStart;
       #endif

        UpdateDriver::Hooks hooks;

        // The program sitting on its first screen: what its memory is measured against.
        hooks.beforeOk = [&]
        {
            loop.runFor (200);
            peakWasReset = resetPeakResident();
            residentIdle = residentBytes();
            peakIdle = peakResidentBytes();
        };

        // Where the peak can be started afresh, the transfer's own growth is told apart from the
        // validation's.
        hooks.beforeStart = [&]
        {
            peakAtReady = peakResidentBytes();
            peakResetAtReady = peakWasReset && resetPeakResident();
            residentReady = residentBytes();

            writtenBeforeStart = SIM_WrittenCount();
           #if ! defined (_WIN32)
            threadsAtStart = threadCpuSeconds();
           #endif
            cpuStart = processCpuSeconds();
            startTicks = juce::Time::getHighResolutionTicks();
        };

        hooks.atEnd = [&]
        {
            endTicks = juce::Time::getHighResolutionTicks();
            cpuEnd = processCpuSeconds();
            peakAfter = peakResidentBytes();
        };

        // The Finish command goes out after Complete: the driver lets the worker end before it
        // returns, and so before anything is counted.
        const auto outcome = driver.runToEnd (hooks);

        if (! outcome.okPressed)
        {
            figures.failure = "no OK button";
            return figures;
        }

        if (outcome.afterQueries != Ready)
        {
            figures.failure = "no Ready screen (state 0x" + juce::String::toHexString (outcome.afterQueries) + ")";
            driver.component().stopWorker();
            return figures;
        }

        figures.wallMs = secondsBetween (startTicks, endTicks) * 1000.0;
        figures.cpuMs = (cpuEnd - cpuStart) * 1000.0;
       #if ! defined (_WIN32)
        figures.cpuByThread = threadShares (threadsAtStart, threadCpuSeconds(), cpuEnd - cpuStart, figures.wallMs / 1000.0);
       #endif

        if (peakResetAtReady)
        {
            figures.memoryGrowth = juce::jmax (peakAtReady, peakAfter) - residentIdle;
            figures.memoryToReady = peakAtReady - residentIdle;
            figures.memoryInTransfer = peakAfter - residentReady;
        }
        else if (peakWasReset || peakAfter > peakIdle)
        {
            figures.memoryGrowth = peakAfter - residentIdle;
        }
        else
        {
            figures.memoryGrowth = peakIdle - residentIdle;
            figures.memoryIsBound = true;
        }

        const auto state = driver.state();

        if (state != Complete)
            figures.failure = "ended in state 0x" + juce::String::toHexString (state);
        else if (SIM_BlocksWritten() != blocksPerUpdate)
            figures.failure = juce::String (SIM_BlocksWritten()) + " blocks written, not " + juce::String (blocksPerUpdate);
        else if (SIM_ProtocolViolations() != 0)
            figures.failure = juce::String (SIM_ProtocolViolations()) + " protocol violations";

        // Every report written from Start on waits for a reply, but for the Finish command.
        figures.exchanges = SIM_WrittenCount() - writtenBeforeStart - SIM_CommandCount (CmdFinish);

        // The worker waits once per pass: 100 ms before each block-status poll, 1 ms before every
        // other step. The passes from Start to Complete, in the simulator's counts:
        //  - Prepare: the one pass in Confirmed;
        //  - BeginBlock, Checksum: one pass per block each;
        //  - LastLength: one data pass per block, since a whole block goes in one pass and ends
        //    with exactly one length announcement;
        //  - Completion: one pass per completion poll;
        //  - and one pass that finds no section left and moves on to the completion polls. (A
        //    finished section is left in the block-status step and a section with nothing to
        //    write is skipped by Prepare, so neither costs a pass in these updates.)
        // The 100 ms passes are the BlockStatus polls, busy answers included. The Ready passes lie
        // before Start; the first pass after Start may have begun its wait before the press, which
        // the floor overstates by less than 1 ms.
        figures.passes = SIM_CommandCount (CmdPrepare) + SIM_CommandCount (CmdBeginBlock)
                       + SIM_CommandCount (CmdLastLength) + SIM_CommandCount (CmdChecksum)
                       + SIM_CommandCount (CmdCompletion) + 1;
        figures.blockPolls = SIM_CommandCount (CmdBlockStatus);

        driver.pressOk();
        loop.runUntil ([&driver] { return driver.quitRequests() > 0; }, 10000);
        driver.component().stopWorker();
        return figures;
    }

    //==============================================================================
    // The hand-over at the heart of every exchange, with nothing of the program around it: a
    // thread writes a Status command and waits on an event; the device library posts its input
    // message to a hidden window, whose procedure reads the reply and sets the event.
    namespace bare
    {
        HANDLE replyEvent = nullptr;
        constexpr const char* windowClassName = "UpdateBenchmarkBareWindow";

        LRESULT CALLBACK windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
        {
            if (message == inputMessage)
            {
                unsigned char reply[Protocol::reportSize] = {};
                int length = Protocol::reportSize;
                HID_Input ((int) wParam, reply, &length);

                if (length > 0)
                    SetEvent (replyEvent);
            }

            return DefWindowProcA (window, message, wParam, lParam);
        }
    }

    struct BareFigures
    {
        int latencyMs = 0;
        int roundTrips = 0;
        double microsecondsEach = 0.0;
        double cpuOverWall = 0.0;
        juce::String failure;
    };

    // Runs `roundTrips` timed hand-overs after a few untimed ones; no main component may be open
    // (the library serves one window).
    BareFigures runBareHandOver (MessageLoop& loop, int latencyMs, int roundTrips)
    {
        BareFigures figures;
        figures.latencyMs = latencyMs;
        figures.roundTrips = roundTrips;

        SIM_Reset();
        SIM_AddDevice (deviceNumber, deviceType);
        SIM_SetReplyLatency (latencyMs);

        auto* instance = GetModuleHandleA (nullptr);
        bare::replyEvent = CreateEventW (nullptr, FALSE, FALSE, nullptr);

        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = bare::windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = bare::windowClassName;
        RegisterClassA (&windowClass);

        auto* window = CreateWindowExA (0, bare::windowClassName, bare::windowClassName, WS_DISABLED | WS_OVERLAPPEDWINDOW,
                                        0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
        ShowWindow (window, SW_HIDE);

        HID_Initialize (instance);
        HID_SetCallback (window, inputMessage, arrivalMessage, removalMessage);
        HID_Start();

        const int untimedRoundTrips = juce::jmin (200, roundTrips / 10);
        std::atomic<bool> finished { false };
        std::atomic<bool> timedOut { false };
        juce::int64 startTicks = 0, endTicks = 0;
        double cpuStart = 0.0, cpuEnd = 0.0;

        std::thread writer ([&]
        {
            unsigned char status[Protocol::reportSize] = {};
            beginCommand (status, TargetDevice, CmdStatus);

            for (int i = 0; i < untimedRoundTrips + roundTrips; ++i)
            {
                if (i == untimedRoundTrips)
                {
                    cpuStart = processCpuSeconds();
                    startTicks = juce::Time::getHighResolutionTicks();
                }

                HID_Write (deviceNumber, status, Protocol::reportSize);

                if (WaitForSingleObject (bare::replyEvent, (DWORD) Protocol::replyTimeoutMs) != WAIT_OBJECT_0)
                {
                    timedOut = true;
                    break;
                }
            }

            endTicks = juce::Time::getHighResolutionTicks();
            cpuEnd = processCpuSeconds();
            finished = true;
            juce::MessageManager::callAsync ([] {});
        });

        loop.runUntil ([&] { return finished.load(); }, 10 * 60 * 1000, MessageLoop::Waking::byMessagesOnly);
        writer.join();

        if (timedOut)
            figures.failure = "a reply did not come within " + juce::String (Protocol::replyTimeoutMs) + " ms";
        else if (SIM_ProtocolViolations() != 0)
            figures.failure = juce::String (SIM_ProtocolViolations()) + " protocol violations";

        const auto seconds = secondsBetween (startTicks, endTicks);
        figures.microsecondsEach = seconds * 1.0e6 / roundTrips;
        figures.cpuOverWall = (cpuEnd - cpuStart) / seconds;

        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        DestroyWindow (window);
        UnregisterClassA (bare::windowClassName, instance);
        CloseHandle (bare::replyEvent);
        bare::replyEvent = nullptr;
        SIM_Reset();
        return figures;
    }

    //==============================================================================
    // Milliseconds of loadFirmwareImage on the file, one entry per run.
    std::vector<double> timeImageValidation (const juce::File& image, int runs, juce::String& failure)
    {
        std::vector<double> times;

        for (int i = 0; i < runs; ++i)
        {
            juce::uint32 stamp = 0;
            juce::String versionText;

            const auto start = juce::Time::getHighResolutionTicks();
            const auto result = loadFirmwareImage (image, stamp, versionText);
            times.push_back (secondsBetween (start, juce::Time::getHighResolutionTicks()) * 1000.0);

            if (result != SectionLoaded)
                failure = "the image did not validate (result 0x" + juce::String::toHexString (result) + ")";
        }

        return times;
    }

    //==============================================================================
    // The figures as one table: what was measured, its value, and the goal it is compared with.
    class FigureTable final
    {
    public:
        void add (const juce::String& figure, const juce::String& value, const juce::String& goal = "-")
        {
            rows.add ({ figure, value, goal });
        }

        void print (bool alsoTabSeparated) const
        {
            std::cout << "\n" << juce::String ("figure").paddedRight (' ', 46) << juce::String ("value").paddedLeft (' ', 12)
                      << "   goal\n";

            for (const auto& row : rows)
                std::cout << row.figure.paddedRight (' ', 46) << row.value.paddedLeft (' ', 12) << "   " << row.goal << "\n";

            if (alsoTabSeparated)
                for (const auto& row : rows)
                    std::cout << "figure\t" << row.figure << "\t" << row.value << "\t" << row.goal << "\n";
        }

    private:
        struct Row
        {
            juce::String figure, value, goal;
        };

        juce::Array<Row> rows;
    };

    juce::String fixed (double value, int decimals)
    {
        return juce::String (value, decimals);
    }

    juce::String percent (double fraction)
    {
        return juce::String (fraction * 100.0, 1) + " %";
    }

    juce::String mebibytes (const UpdateFigures& figures)
    {
        return (figures.memoryIsBound ? "<= " : "") + juce::String ((double) figures.memoryGrowth / mebibyte, 2);
    }

    void printRun (const UpdateFigures& f, int index)
    {
        std::cout << "latency " << f.latencyMs << " ms, update " << index << ": ";

        if (f.failure.isNotEmpty())
        {
            std::cout << "FAILED: " << f.failure << std::endl;
            return;
        }

        std::cout << "wall " << fixed (f.wallMs, 1) << " ms, " << f.exchanges << " exchanges, "
                  << f.passes << " passes of " << Protocol::fastPollMs << " ms + " << f.blockPolls << " polls of "
                  << Protocol::blockPollMs << " ms, floor "
                  << fixed (f.floorMs(), 1) << " ms (wall/floor " << fixed (f.wallOverFloor(), 3) << "), cpu/wall "
                  << percent (f.cpuOverWall()) << ", per exchange beyond the waits " << fixed (f.overheadPerExchangeUs(), 1)
                  << " us, memory growth " << mebibytes (f) << " MiB";

        if (f.memoryToReady >= 0)
            std::cout << " (OK to Ready " << juce::String ((double) f.memoryToReady / mebibyte, 2)
                      << ", transfer " << juce::String ((double) f.memoryInTransfer / mebibyte, 2) << ")";

        std::cout << std::endl;

        if (f.cpuByThread.isNotEmpty())
            std::cout << "    cpu by thread (of wall): " << f.cpuByThread << std::endl;
    }

    void printRun (const BareFigures& f)
    {
        std::cout << "latency " << f.latencyMs << " ms, bare hand-over: " << f.roundTrips << " round trips, "
                  << fixed (f.microsecondsEach, 2) << " us each, cpu/wall " << percent (f.cpuOverWall)
                  << (f.failure.isNotEmpty() ? ", FAILED: " + f.failure : juce::String()) << std::endl;
    }

    template <typename Figures, typename Value>
    double medianOf (const std::vector<Figures>& runs, Value value)
    {
        std::vector<double> values;

        for (const auto& run : runs)
            values.push_back (value (run));

        return median (values);
    }

    template <typename Figures>
    bool anyFailed (const std::vector<Figures>& runs)
    {
        return std::any_of (runs.begin(), runs.end(), [] (const Figures& f) { return f.failure.isNotEmpty(); });
    }

    int argumentValue (const juce::StringArray& args, const juce::String& name, int fallback, int lowest, int highest)
    {
        const auto index = args.indexOf (name);
        return index >= 0 && index + 1 < args.size() ? juce::jlimit (lowest, highest, args[index + 1].getIntValue()) : fallback;
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.contains ("--help"))
    {
        std::cout << "update_benchmark [--runs-0ms N] [--runs-1ms N] [--round-trips N] [--image-runs N] [--tsv]\n"
                     "  --runs-0ms     updates at 0 ms reply latency (default 3)\n"
                     "  --runs-1ms     updates at 1 ms reply latency (default 1; about 35 s each)\n"
                     "  --round-trips  bare hand-overs after each 0 ms update (default 5000; a fifth of it at 1 ms)\n"
                     "  --image-runs   validations of the 2 MiB image (default 15)\n"
                     "  --tsv          also print the table as tab-separated lines starting with \"figure\"\n"
                     "update_benchmark --exchange-run [--runs N] [--peer PLAIN_PEER] [--folder DIR]\n"
                     "  updates through the program's own window, each exchange timed on the simulated device's\n"
                     "  clock (default 3 runs); with --peer, each followed by an update of the plain Win32 peer\n";
        return 0;
    }

    if (args.contains ("--exchange-run"))
        return runExchangeRuns (args);

    const auto fastRuns = argumentValue (args, "--runs-0ms", 3, 1, 100);
    const auto slowRuns = argumentValue (args, "--runs-1ms", 1, 1, 100);
    const auto roundTrips = argumentValue (args, "--round-trips", 5000, 100, 10000000);
    const auto slowRoundTrips = juce::jmax (100, roundTrips / 5);
    const auto imageRuns = argumentValue (args, "--image-runs", 15, 1, 10000);

    growSimulatorRecord();

    juce::ScopedJuceInitialiser_GUI juceGui;
    bool allRan = true;

    {
        MessageLoop loop;

        const auto folder = juce::File::createTempFile ("update-benchmark");
        folder.createDirectory();
        const auto image = folder.getChildFile ("kldbr1__v110.bin");
        ImageBuilder().withSeed (11).withVersionText ("1.10").withStamp (imageStamp).writeTo (image);

        std::cout << "update engine benchmark, " << platformName << " build, simulated device, "
                  << blocksPerUpdate << " blocks per update" << std::endl;

        // The first update of the process comes first: the program makes one update per run, so
        // its memory figure is the one that counts; later updates reuse what earlier ones freed.
        // Each update is followed by a bare hand-over at the same latency, so that the two are
        // compared under the same load of the machine.
        std::vector<UpdateFigures> fast, slow;
        std::vector<BareFigures> bareFast, bareSlow;

        for (int i = 0; i < fastRuns; ++i)
        {
            fast.push_back (runUpdate (loop, folder, 0));
            printRun (fast.back(), i + 1);
            bareFast.push_back (runBareHandOver (loop, 0, roundTrips));
            printRun (bareFast.back());
        }

        for (int i = 0; i < slowRuns; ++i)
        {
            slow.push_back (runUpdate (loop, folder, 1));
            printRun (slow.back(), i + 1);
            bareSlow.push_back (runBareHandOver (loop, 1, slowRoundTrips));
            printRun (bareSlow.back());
        }

        juce::String imageFailure;
        const auto imageTimes = timeImageValidation (image, imageRuns, imageFailure);
        std::cout << "image validation: " << imageRuns << " runs, min "
                  << fixed (*std::min_element (imageTimes.begin(), imageTimes.end()), 3) << " ms, median "
                  << fixed (median (imageTimes), 3) << " ms, max "
                  << fixed (*std::max_element (imageTimes.begin(), imageTimes.end()), 3) << " ms"
                  << (imageFailure.isNotEmpty() ? ", FAILED: " + imageFailure : juce::String()) << std::endl;

        folder.deleteRecursively();

        allRan = ! anyFailed (fast) && ! anyFailed (slow) && ! anyFailed (bareFast) && ! anyFailed (bareSlow)
                   && imageFailure.isEmpty();

        if (! allRan)
        {
            std::cout << "\nsome runs failed: no figures" << std::endl;
        }
        else
        {
            // Each figure is the median over the runs of its own kind; the memory figures are
            // those of the first update at each latency.
            const auto med = [] (const auto& runs, auto value) { return medianOf (runs, value); };
            const auto& f0 = fast.front();
            const auto& f1 = slow.front();

            const auto wall0 = med (fast, [] (const UpdateFigures& f) { return f.wallMs; });
            const auto wall1 = med (slow, [] (const UpdateFigures& f) { return f.wallMs; });
            const auto perExchange0 = med (fast, [] (const UpdateFigures& f) { return f.overheadPerExchangeUs(); });
            const auto perExchange1 = med (slow, [] (const UpdateFigures& f) { return f.overheadPerExchangeUs(); });
            const auto bare0 = med (bareFast, [] (const BareFigures& f) { return f.microsecondsEach; });
            const auto bare1 = med (bareSlow, [] (const BareFigures& f) { return f.microsecondsEach; });

            // The machine's load changes from minute to minute: each update is set against the
            // hand-over run right after it, and the ratio is the median of those pairs.
            std::vector<double> pairRatios;

            for (size_t i = 0; i < fast.size(); ++i)
                pairRatios.push_back (fast[i].overheadPerExchangeUs() / bareFast[i].microsecondsEach);

            FigureTable table;
            table.add ("exchanges per update (Start to Complete)", juce::String (f0.exchanges));
            table.add ("mandated waits (" + juce::String (Protocol::fastPollMs) + " ms passes, "
                           + juce::String (Protocol::blockPollMs) + " ms polls)", fixed (f0.mandatedMs(), 0) + " ms",
                       juce::String (f0.passes) + " passes, " + juce::String (f0.blockPolls) + " polls");
            table.add ("0 ms: wall, Start to Complete", fixed (wall0, 1) + " ms", "median of " + juce::String (fastRuns));
            table.add ("0 ms: floor (waits only)", fixed (f0.floorMs(), 1) + " ms");
            table.add ("0 ms: wall / floor", fixed (wall0 / f0.floorMs(), 3));
            table.add ("0 ms: cpu / wall", percent (med (fast, [] (const UpdateFigures& f) { return f.cpuOverWall(); })));
            table.add ("0 ms: per exchange, (wall - waits) / exchanges", fixed (perExchange0, 2) + " us", "<= 30 us (native)");
            table.add ("0 ms: bare hand-over per round trip", fixed (bare0, 2) + " us",
                       juce::String (roundTrips) + " round trips x " + juce::String (fastRuns));
            table.add ("0 ms: program / bare per exchange", fixed (median (pairRatios), 2), "<= 1.2 (median of pairs)");
            table.add ("1 ms: wall, Start to Complete", fixed (wall1, 1) + " ms", "median of " + juce::String (slowRuns));
            table.add ("1 ms: floor (exchanges x 1 ms + waits)", fixed (f1.floorMs(), 1) + " ms");
            table.add ("1 ms: wall / floor", fixed (wall1 / f1.floorMs(), 3), "<= 1.02");
            table.add ("1 ms: cpu / wall", percent (med (slow, [] (const UpdateFigures& f) { return f.cpuOverWall(); })), "<= 5 %");
            table.add ("1 ms: per exchange, (wall - waits) / exchanges", fixed (perExchange1, 1) + " us");
            table.add ("1 ms: bare hand-over per round trip", fixed (bare1, 1) + " us",
                       juce::String (slowRoundTrips) + " round trips x " + juce::String (slowRuns));

            // The simulator's 1 ms is a timed wait of its own thread, which the system ends late:
            // the floor that the hand-over actually allows takes the bare round trip instead.
            table.add ("1 ms: wall / (exchanges x bare + waits)", fixed (wall1 / (f1.exchanges * bare1 / 1000.0 + f1.mandatedMs()), 3));
            table.add ("1 ms: bare cpu / wall", percent (med (bareSlow, [] (const BareFigures& f) { return f.cpuOverWall; })));
            table.add ("peak memory growth, first update (MiB)", mebibytes (f0), "<= 2.5");
            table.add ("peak memory growth, first 1 ms update (MiB)", mebibytes (f1), "<= 2.5 (after earlier updates)");
            table.add ("image validation, 2 MiB, median", fixed (median (imageTimes), 2) + " ms", "<= 5 ms (native)");
            table.print (args.contains ("--tsv"));
        }
    }

    juce::DeletedAtShutdown::deleteAll();
    return allRan ? 0 : 1;
}
