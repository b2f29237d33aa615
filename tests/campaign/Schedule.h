#pragma once

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
// One day of the world drawn from a seed: what the device does, what the person at it does, and
// what becomes of the image file. Each part is an element of its own, so that a failing schedule
// can be cut down to the elements it needs (keep); the same seed and the same kept elements are
// the same schedule on every platform.
struct Schedule
{
    enum class Kind
    {
        fault,          // a: command code, b: occurrence, c: SIM_FAULT_... kind, d: value (ms for a late reply)
        latency,        // a: ms of every reply
        busy,           // a: busy replies of each block, b: "not yet" replies of the completion
        removal,        // a: ms after OK; b: ms until it comes back, -1 for never
        lateDevice,     // a: ms after the start until it is plugged in, -1 for never
        otherStamp,     // the device holds another image: every section is written
        user,           // a: screen (see Screen), b: ms after it appeared, c: Action
        image           // a: ms after the Ready screen appeared, b: ImageChange
    };

    // Blocks of one full update when the device holds the image's first section (ten of the
    // second section and the tail of the third), and the chunks of the second section.
    static constexpr int blocksInUpdate = 11;
    static constexpr int chunksInUpdate = 0x140000 / 62 + 1;

    enum Screen { idleScreen, readyScreen, transferScreen, endScreen, screenCount };

    enum Action
    {
        pressOk, pressCancel, doubleOk, doubleCancel, returnHeld, returnHammered,
        closeRequest, sessionEnd, quitSignal, doNothing, actionCount
    };

    enum ImageChange { imageRemoved, imageCut, imageReplaced, imageLocked, imageChangeCount };

    struct Element
    {
        Kind kind;
        int a = 0, b = 0, c = 0, d = 0;
    };

    juce::int64 seed = 0;
    std::vector<Element> elements;

    // Which of the seed's elements these are, when not all of them (see keeping).
    std::vector<int> keptIndices;

    // The schedule a seed draws.
    static Schedule draw (juce::int64 seed);

    // The same schedule with only the elements at these indices (in order).
    Schedule keeping (const std::vector<int>& indices) const;

    // Every element in words, one a line.
    juce::String describe() const;
    static juce::String describe (const Element& element);
};
