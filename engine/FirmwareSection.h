#pragma once

#include <juce_core/juce_core.h>
#include "engine/UpdateState.h"

//==============================================================================
// One of the image's three sections as the worker sends it: where its bytes lie in the checked
// image, which the worker sends from memory (the file is never read again after its check), and
// where they go on the device.
struct FirmwareSection
{
    juce::int64 size = 0;           // bytes to write
    juce::int64 fileOffset = 0;     // where the section starts in the file
    juce::int64 address = 0;        // where it goes on the device; sent as the low 32 bits
    juce::int32 status = SectionUnset;  // a SectionStatus, or the image's result code after a failed load
    juce::uint8 targetId = 0;       // byte 0 of every command concerning this section
};
