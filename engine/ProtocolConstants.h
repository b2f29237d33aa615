#pragma once

#include <cstdint>

//==============================================================================
// The numbers the update with the device lives by, written once: the notifications' window
// messages, the sizes of reports and blocks, the waits and their bounds, the progress marks and
// the region the Prepare command names. The rules, the worker, the connection, the simulated
// device's users, the tools and the tests all take them from here. Plain integers only, so that
// the device's side and the tools can read them without JUCE.
namespace Protocol
{
    //==============================================================================
    // The window messages this program registers with HID_SetCallback for the library's three
    // notifications.
    constexpr unsigned int removalMessage = 0x401;   // wParam: the device number that is gone
    constexpr unsigned int arrivalMessage = 0x402;   // a device has appeared
    constexpr unsigned int inputMessage   = 0x403;   // wParam: the device number with an input report to read

    // The device type HID_GetDeviceType gives for a KELDAR BRIMO.
    constexpr int supportedDeviceType = 0x25;

    //==============================================================================
    constexpr int reportSize = 64;                   // bytes of every command and every reply
    constexpr int chunkDataSize = 62;                // a report less its target and code bytes
    constexpr int blockLength = 0x20000;             // bytes of one block, at most

    //==============================================================================
    constexpr int fastPollMs = 1;                    // wait between passes
    constexpr int blockPollMs = 100;                 // wait between polls of a written block
    constexpr int replyTimeoutMs = 5000;             // longest wait for one reply
    constexpr int removalGraceMs = 100;              // the message thread's pause after a removal (CommandExchange.cpp)

    // How long a device may answer "busy" before the update is given up as if it had stopped
    // answering (ReplyTimeout). Writing one block of flash, or checking the whole image at the
    // end, takes a device a few seconds; polled without a bound, a device stuck busy would hold the
    // program, and the user watching a frozen bar, for ever. A minute for a block and two for the
    // finish are far beyond the first and still within what a person waits before giving up.
    constexpr std::uint32_t blockWriteLimitMs = 60000;
    constexpr std::uint32_t finishLimitMs = 120000;

    //==============================================================================
    constexpr double dataProgressCap = 0.9;          // progress while blocks are sent
    constexpr double finishProgressCap = 0.99;       // progress while the finish is awaited
    constexpr double finishProgressStep = 0.001;
    constexpr int finishPollsPerStep = 200;          // one step after more than this many polls

    // The region the Prepare command names: that of the last section as it will be written.
    constexpr std::uint32_t preparedRegionAddress = 0x1D0000;
    constexpr std::uint32_t preparedRegionLengthFull = 0x10000;
    constexpr std::uint32_t preparedRegionLengthTail = 0x1000;   // also the last section's size when the first is up to date
}
