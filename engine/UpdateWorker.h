#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// The worker's sizes and waits, written once: the worker, the Leave command's wait, the benchmark
// and the tests all take them from here.
namespace UpdateWorker
{
    constexpr int blockLength = 0x20000;             // bytes of one block, at most
    constexpr int fastPollMs = 1;                    // wait between passes
    constexpr int blockPollMs = 100;                 // wait between polls of a written block
    constexpr int replyTimeoutMs = 5000;             // longest wait for one reply
    constexpr int removalGraceMs = 100;              // how long a removal lets the worker finish its step

    // How long a device may answer "busy" before the update is given up as if it had stopped
    // answering (ReplyTimeout). Writing one block of flash, or checking the whole image at the
    // end, takes a device a few seconds; polled without a bound, a device stuck busy would hold the
    // program, and the user watching a frozen bar, for ever. A minute for a block and two for the
    // finish are far beyond the first and still within what a person waits before giving up.
    constexpr juce::uint32 blockWriteLimitMs = 60000;
    constexpr juce::uint32 finishLimitMs = 120000;

    constexpr double dataProgressCap = 0.9;          // progress while blocks are sent
    constexpr double finishProgressCap = 0.99;       // progress while the finish is awaited
    constexpr double finishProgressStep = 0.001;
    constexpr int finishPollsPerStep = 200;          // one step after more than this many polls

    // The region the Prepare command names: that of the last section as it will be written.
    constexpr juce::uint32 preparedRegionAddress = 0x1D0000;
    constexpr juce::uint32 preparedRegionLengthFull = 0x10000;
    constexpr juce::uint32 preparedRegionLengthTail = 0x1000;   // also the last section's size when the first is up to date
}
