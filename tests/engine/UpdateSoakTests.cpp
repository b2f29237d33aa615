#include <gtest/gtest.h>

#include "simulator/builders/ImageBuilder.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdateDriver.h"

#if defined (_WIN32)
 #include <windows.h>
 #include <psapi.h>
 #include <tlhelp32.h>
#else
 #include <unistd.h>
#endif

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cstdlib>

// GCC names a sanitizer build by a macro, clang by a feature.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define UPDATER_SANITIZED 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define UPDATER_SANITIZED 1
 #endif
#endif
#ifndef UPDATER_SANITIZED
 #define UPDATER_SANITIZED 0
#endif

using testing_support::pumpMessages;
using testing_support::pumpUntil;

// Consecutive full updates in one process, each through a fresh main component against a fresh
// simulated device, as a user who updates many devices in a row would run them. Every update has
// to end complete with the flash equal to the image, and the process has to come back to what it
// held after the first updates: the same threads and open handles, and no more memory than a
// little allocator slack. UPDATER_SOAK_UPDATES sets the number of updates (100 unless set; the
// test suite runs a short form).
namespace
{
    constexpr int deviceNumber = 5;

    struct ProcessFigures
    {
        juce::int64 residentBytes = 0;
        int handles = 0;    // open file descriptors, or Windows handles
        int threads = 0;
    };

   #if defined (_WIN32)
    ProcessFigures readProcessFigures()
    {
        ProcessFigures figures;

        PROCESS_MEMORY_COUNTERS counters {};
        counters.cb = sizeof (counters);
        GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters));
        figures.residentBytes = (juce::int64) counters.WorkingSetSize;

        DWORD handles = 0;

        if (GetProcessHandleCount (GetCurrentProcess(), &handles) && handles > 0)
        {
            figures.handles = (int) handles;
        }
        else if (auto probe = CreateEventW (nullptr, TRUE, FALSE, nullptr); probe != nullptr)
        {
            // Where the count is not kept (wine), the slot a new handle gets stands in for it:
            // the lowest free one, which climbs as handles are left open.
            figures.handles = (int) ((std::uintptr_t) probe / 4);
            CloseHandle (probe);
        }

        const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);

        if (snapshot != INVALID_HANDLE_VALUE)
        {
            THREADENTRY32 entry {};
            entry.dwSize = sizeof (entry);

            for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
                if (entry.th32OwnerProcessID == GetCurrentProcessId())
                    ++figures.threads;

            CloseHandle (snapshot);
        }

        return figures;
    }
   #else
    int countEntries (const char* folder)
    {
        return juce::File (folder).getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
    }

    ProcessFigures readProcessFigures()
    {
        ProcessFigures figures;

        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            long pages = 0, residentPages = 0;

            if (std::fscanf (statm, "%ld %ld", &pages, &residentPages) == 2)
                figures.residentBytes = (juce::int64) residentPages * (juce::int64) sysconf (_SC_PAGESIZE);

            std::fclose (statm);
        }

        figures.handles = countEntries ("/proc/self/fd");
        figures.threads = countEntries ("/proc/self/task");
        return figures;
    }
   #endif

   #if defined (_WIN32)
    // Under wine unnamed events of the system's own come at moments of their own (in about one
    // run of four: one to a few at once, after any update; none made by a step of ours that we
    // could find) and stay for the life of the process, so the count may jump. A leak raises it
    // after every update instead: the count may rise after fewer than half of the updates.
    constexpr bool handlesJudgedByRises = true;
   #else
    constexpr bool handlesJudgedByRises = false;
   #endif

    int soakUpdates()
    {
        if (const auto* text = std::getenv ("UPDATER_SOAK_UPDATES"))
            return juce::jmax (3, juce::String (text).getIntValue());

        return 100;
    }

    //==============================================================================
    // One update through a fresh main component against a fresh simulated device: OK, Start once
    // the device has answered, then the worker to its end.
    UpdateDriver::Options soakUpdate (const juce::File& folder)
    {
        UpdateDriver::Options options;
        options.deviceNumber = deviceNumber;
        options.image.reset();
        options.imageFolder = folder;
        options.queriesTimeoutMs = 20000;
        return options;
    }

    bool flashHoldsImage (const juce::MemoryBlock& image)
    {
        // Sections 0 to 2 as written; the CRC's bytes at the very end are never sent.
        constexpr int written = 0x1E0000;
        const auto flash = UpdateDriver::flash (0, written);
        return std::memcmp (flash.getData(), image.getData(), (size_t) written) == 0;
    }
}

//==============================================================================
TEST (Soak, ConsecutiveFullUpdatesLeaveNothingBehind)
{
    const auto updates = soakUpdates();
    const auto builder = ImageBuilder().withSeed (23).withVersionText ("1.10").withStamp (0x20251231);
    const auto image = builder.build();

    const auto folder = juce::File::createTempFile ("updater-soak");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (builder.writeTo (folder.getChildFile ("kldbr1__v110.bin")));

    // The first updates set up what stays for good (fonts, allocator arenas, lazily made
    // singletons); what the process holds after them is the baseline.
    constexpr int warmUpdates = 2;
    ProcessFigures baseline, last;
    juce::int64 highestResident = 0;
    int completed = 0, handleRises = 0;

    for (int i = 0; i < updates; ++i)
    {
        {
            UpdateDriver update (soakUpdate (folder));
            const auto state = update.runToEnd().state;
            EXPECT_EQ (state, Complete) << "update " << i + 1;
            EXPECT_TRUE (flashHoldsImage (image)) << "update " << i + 1;

            if (state != Complete)
                break;

            ++completed;
        }

        // Threads end a moment after they are told to; wait for them to be gone before counting.
        pumpMessages (20);

        if (i + 1 == warmUpdates)
            last = baseline = readProcessFigures();

        if (i + 1 > warmUpdates)
        {
            const auto before = last;
            const auto handleLimit = handlesJudgedByRises ? before.handles : baseline.handles;
            pumpUntil ([&]
                       {
                           const auto now = readProcessFigures();
                           return now.threads <= baseline.threads && now.handles <= handleLimit;
                       }, 2000);
            last = readProcessFigures();
            highestResident = juce::jmax (highestResident, last.residentBytes);
            EXPECT_LE (last.threads, baseline.threads) << "after update " << i + 1;

            if (handlesJudgedByRises)
                handleRises += last.handles > before.handles ? 1 : 0;
            else
                EXPECT_LE (last.handles, baseline.handles) << "after update " << i + 1;
        }

        if ((i + 1) % 10 == 0 || i + 1 == updates)
        {
            const auto now = readProcessFigures();
            std::printf ("soak: %d updates, resident %.2f MiB, %d handles, %d threads\n", i + 1,
                         (double) now.residentBytes / (1024.0 * 1024.0), now.handles, now.threads);
        }

        std::fflush (stdout);
    }

    folder.deleteRecursively();

    ASSERT_EQ (completed, updates);

    if (handlesJudgedByRises)
    {
        EXPECT_LT (handleRises * 2, updates - warmUpdates) << "the handle count rose after " << handleRises
                                                           << " of " << updates - warmUpdates << " updates";
    }

    // Resident memory may move by some allocator slack, but must not grow with the number of
    // updates: one image held on would already be 2 MiB.
    const auto growth = highestResident - baseline.residentBytes;
    std::printf ("soak: %d full updates; resident after warm-up %.2f MiB, highest later %.2f MiB (growth %.2f MiB); "
                 "handles %d -> %d; threads %d -> %d\n",
                 updates, (double) baseline.residentBytes / 1048576.0, (double) highestResident / 1048576.0,
                 (double) growth / 1048576.0, baseline.handles, last.handles, baseline.threads, last.threads);

   #if UPDATER_SANITIZED
    // Such a build keeps freed memory out of use for a while (quarantine, shadow and history), so
    // its resident size grows by design; leaks are its leak checker's to find at the exit.
    juce::ignoreUnused (growth);
   #else
    EXPECT_LT (growth, (juce::int64) 1024 * 1024);
   #endif
}
