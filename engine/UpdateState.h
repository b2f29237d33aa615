#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// One signed 32-bit value carries the whole course of an update and its outcome: the progress
// states and the result codes share it, so the screen can be drawn from it alone and a failure
// needs no second variable to be seen.
enum UpdateState : juce::int32
{
    // Progress states
    Idle               = 0,
    Ready              = 1,
    Confirmed          = 2,
    BlockBegin         = 3,
    BlockData          = 4,
    BlockChecksum      = 5,
    BlockWait          = 6,
    FinishWait         = 7,
    Complete           = 8,

    // Result codes: each ends the update. The user sees them as the "Error ID".
    ImageMissing       = 0xE01,
    ImageUnreadable    = 0xE02,
    ImageSizeWrong     = 0xE03,
    ImageStampInvalid  = 0xE04,
    ImageCrcWrong      = 0xE05,
    DeviceStampInvalid = 0xE11,
    NoDevice           = 0xE21,
    DeviceError1       = 0xE31,
    ImageOpenFailed    = 0xE32,
    DeviceError2       = 0xE33,
    DeviceError3       = 0xE34,
    DeviceError4       = 0xE35,
    ReplyTimeout       = 0xE36,
    DeviceRemoved      = 0xE37,
    ProtocolError      = 0xE41
};

// True while an update is under way: the only states in which losing the device counts.
constexpr bool isUpdateUnderWay (juce::int32 state) noexcept    { return state >= Ready && state <= FinishWait; }

// True while blocks are being written and the finish awaited: the screen shows the progress bar
// and offers no button.
constexpr bool isTransferring (juce::int32 state) noexcept      { return state >= BlockBegin && state <= FinishWait; }

// True for every result code; the worker ends as soon as it finds one.
constexpr bool isResultCode (juce::int32 state) noexcept        { return state >= ImageMissing && state <= ProtocolError; }

// True for the results of the image search, which arise before the worker could be started.
constexpr bool isImageResult (juce::int32 state) noexcept       { return state >= ImageMissing && state <= ImageCrcWrong; }

//==============================================================================
// Status of one firmware section. After a failed validation a section's status holds the image's
// result code instead, so the field itself is a plain 32-bit integer, not this type.
enum SectionStatus : juce::int32
{
    SectionUnset    = 0,
    SectionLoaded   = 1,
    SectionToWrite  = 2,
    SectionUpToDate = 3
};

// Value of imageStatus once the image has been validated and the section table installed; the
// status query asks the device for its version only then.
enum ImageStatus : juce::int32
{
    ImageReady = 8
};
