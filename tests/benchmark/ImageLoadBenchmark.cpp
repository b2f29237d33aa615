// Times loadFirmwareImage on a freshly built 2 MiB image and prints the figures. Speed is a goal to
// watch, not a test: nothing here fails on a slow machine.

#include "simulator/builders/ImageBuilder.h"
#include "engine/FirmwareImage.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace
{
    double millisecondsSince (juce::int64 startTicks)
    {
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;
    }

    // Takes the times by value, so sorting leaves the caller's vector in run order. It must hold
    // at least one time, since front() and back() need an element; main's minimum of one run
    // ensures that.
    void printFigures (const char* what, std::vector<double> times)
    {
        std::sort (times.begin(), times.end());
        // For an even count this is the upper of the two middle times: with 50 runs, index 25, the
        // 26th smallest.
        std::cout << what << ": min " << times.front() << " ms, median " << times[times.size() / 2]
                  << " ms, max " << times.back() << " ms (" << times.size() << " runs)\n";
    }
}

int main (int argc, char* argv[])
{
    // Text that is no number reads as 0 and is raised to 1.
    const auto runs = argc > 1 ? juce::jlimit (1, 10000, juce::String (argv[1]).getIntValue()) : 50;

    juce::TemporaryFile temporary (".bin");
    const auto file = temporary.getFile();

    if (! ImageBuilder().withSeed (12345).writeTo (file))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 2;
    }

    std::vector<double> loadTimes, crcTimes;
    const auto image = ImageBuilder().withSeed (12345).build();

    for (int i = 0; i < runs; ++i)
    {
        juce::uint32 stamp = 0;
        juce::String versionText;

        auto start = juce::Time::getHighResolutionTicks();
        const auto result = loadFirmwareImage (file, stamp, versionText);
        loadTimes.push_back (millisecondsSince (start));

        // Any result but 1 ends the program before any figures are printed.
        if (result != 1)
        {
            std::cerr << "unexpected result " << result << "\n";
            return 1;
        }

        start = juce::Time::getHighResolutionTicks();
        // volatile makes the store count as used, so the optimiser cannot drop the CRC being
        // timed.
        volatile auto crc = imageCrc (image.getData(), (size_t) imageCrcOffset);
        crcTimes.push_back (millisecondsSince (start));
        juce::ignoreUnused (crc);
    }

    printFigures ("loadFirmwareImage, 2 MiB file", loadTimes);
    // The byte count is fixed text and does not follow imageCrcOffset.
    printFigures ("imageCrc alone, 0x1FFFFE bytes in memory", crcTimes);
    return 0;
}
