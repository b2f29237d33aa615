/*
 * Fills in command reports and decodes replies directly in buffers the callers own. A command
 * starts with beginCommand and then gets its parameters or data; in the other order they would be
 * lost, because beginCommand clears the buffer.
 */
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"

#include <algorithm>

namespace
{
    void putLittleEndian (juce::uint8* dest, juce::uint32 value) noexcept
    {
        // Shifts give the same bytes on any host and need no alignment of dest: 0x90000 becomes 00
        // 00 09 00.
        dest[0] = (juce::uint8) value;
        dest[1] = (juce::uint8) (value >> 8);
        dest[2] = (juce::uint8) (value >> 16);
        dest[3] = (juce::uint8) (value >> 24);
    }
}

//==============================================================================
void beginCommand (juce::uint8* report, juce::uint8 target, juce::uint8 code) noexcept
{
    std::memset (report, 0, (size_t) Protocol::reportSize);
    report[0] = target;
    report[1] = code;
}

void setCommandParameter (juce::uint8* report, juce::uint32 value) noexcept
{
    putLittleEndian (report + 2, value);
}

void setCommandParameters (juce::uint8* report, juce::uint32 first, juce::uint32 second) noexcept
{
    putLittleEndian (report + 2, first);
    report[6] = 0xFF;
    putLittleEndian (report + 7, second);
}

void setLastChunkLength (juce::uint8* report, int length) noexcept
{
    jassert (length >= 1 && length <= Protocol::chunkDataSize);
    report[2] = (juce::uint8) length;
}

void setChunkData (juce::uint8* report, const juce::uint8* data, int numBytes) noexcept
{
    // A full 62 bytes end exactly at byte 63 of the report; jassert checks this in debug builds
    // only, so callers must keep to it.
    jassert (numBytes >= 0 && numBytes <= Protocol::chunkDataSize);
    std::memcpy (report + 2, data, (size_t) numBytes);
}

//==============================================================================
juce::uint32 replyStamp (const juce::uint8* reply) noexcept
{
    return stampFromBytes (reply + 2);
}

juce::String replyVersionText (const juce::uint8* reply)
{
    const auto* text = reply + 7;

    // A mix of 0xFF and other bytes is still converted as text.
    if (std::all_of (text, text + 4, [] (juce::uint8 b) { return b == 0xFF; }))
        return "0.00";

    return versionTextFromBytes (text);
}

//==============================================================================
juce::uint32 byteSum (const juce::uint8* data, size_t numBytes) noexcept
{
    // Even 0x140000 bytes of 0xFF sum to 0x13EC0000, well short of wrapping.
    juce::uint32 sum = 0;

    for (size_t i = 0; i < numBytes; ++i)
        sum += data[i];

    return sum;
}
