#pragma once

#include <juce_core/juce_core.h>
#include <iterator>

//==============================================================================
// The result codes, one row each. The enum below, the range test and the table of names are made
// from these rows, and so is every list of them elsewhere: the tests' tables of screens, the
// fuzzers' checks, and the guide's check (scripts/check-bundle.sh) and the end-to-end scenarios
// (tests/outside/end_to_end.py), which read the rows from this file, one a line as they stand. A
// new Error ID is one row here, in ascending order, plus its texts: a row of the user guide's
// table (docs/USER-GUIDE.txt) and, unless it shows the general failure text, the screen's text for
// it (screen/ScreenTables.cpp).
#define UPDATER_RESULT_CODES(row) \
    row (ImageMissing,       0xE01) \
    row (ImageUnreadable,    0xE02) \
    row (ImageSizeWrong,     0xE03) \
    row (ImageStampInvalid,  0xE04) \
    row (ImageCrcWrong,      0xE05) \
    row (DeviceStampInvalid, 0xE11) \
    row (NoDevice,           0xE21) \
    row (DeviceError1,       0xE31) \
    row (ImageOpenFailed,    0xE32) \
    row (DeviceError2,       0xE33) \
    row (DeviceError3,       0xE34) \
    row (DeviceError4,       0xE35) \
    row (ReplyTimeout,       0xE36) \
    row (DeviceRemoved,      0xE37) \
    row (ProtocolError,      0xE41)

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
   #define UPDATER_RESULT_CODE_VALUE(name, value) name = value,
    UPDATER_RESULT_CODES (UPDATER_RESULT_CODE_VALUE)
   #undef UPDATER_RESULT_CODE_VALUE
};

// Every result code with its name, in ascending order.
struct ResultCodeRow
{
    UpdateState code;
    const char* name;
};

inline constexpr ResultCodeRow resultCodes[] =
{
   #define UPDATER_RESULT_CODE_ROW(name, value) { name, #name },
    UPDATER_RESULT_CODES (UPDATER_RESULT_CODE_ROW)
   #undef UPDATER_RESULT_CODE_ROW
};

constexpr bool resultCodesAscend() noexcept
{
    for (size_t i = 1; i < std::size (resultCodes); ++i)
        if (resultCodes[i - 1].code >= resultCodes[i].code)
            return false;

    return true;
}

static_assert (resultCodesAscend(), "the result codes' rows must stand in ascending order: the range test takes the first and the last");

// True while an update is under way: the only states in which losing the device counts.
constexpr bool isUpdateUnderWay (juce::int32 state) noexcept    { return state >= Ready && state <= FinishWait; }

// True while blocks are being written and the finish awaited: the screen shows the progress bar
// and offers no button.
constexpr bool isTransferring (juce::int32 state) noexcept      { return state >= BlockBegin && state <= FinishWait; }

// True for every value from the first result code to the last: the worker ends as soon as it finds
// one.
constexpr bool isResultCode (juce::int32 state) noexcept
{
    return state >= resultCodes[0].code && state <= resultCodes[std::size (resultCodes) - 1].code;
}

// True for the results of the image search, which arise before the worker could be started.
constexpr bool isImageResult (juce::int32 state) noexcept       { return state >= ImageMissing && state <= ImageCrcWrong; }

// The name of a result code ("ReplyTimeout"), or nullptr for any other value.
constexpr const char* resultCodeName (juce::int32 state) noexcept
{
    for (const auto& row : resultCodes)
        if (row.code == state)
            return row.name;

    return nullptr;
}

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
