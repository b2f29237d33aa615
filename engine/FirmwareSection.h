#pragma once

#include <juce_core/juce_core.h>
#include "engine/UpdateState.h"

//==============================================================================
// One of the image's three sections as the worker sends it. All three name the same file; the
// worker sends the bytes the image check saw, and reads the file again before every block only to
// make sure it still holds them.
struct FirmwareSection
{
    juce::File file;
    juce::int64 size = 0;           // bytes to write
    juce::int64 fileOffset = 0;     // where the section starts in the file
    juce::int64 address = 0;        // where it goes on the device; sent as the low 32 bits
    juce::int32 status = SectionUnset;  // a SectionStatus, or the image's result code after a failed load
    juce::uint8 targetId = 0;       // byte 0 of every command concerning this section
};
