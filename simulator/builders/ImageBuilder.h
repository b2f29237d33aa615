#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// Builds synthetic firmware images from a small description: a payload, a version text, a date
// stamp and a correct CRC, each of which can be spoiled on purpose. The tests, the kldimage tool,
// the demo and fuzzers all start from the same images.
//
//     auto image = ImageBuilder().withSeed (7).withVersionText ("1.0A").withStamp (0x20151231).build();
//
// The stamp and the version text are written at their fixed offsets when the image is large
// enough to hold them; the CRC always covers everything but the last two bytes and is stored in
// them, low byte first, whatever the size, so that a wrong size is the only fault of such an image.
class ImageBuilder final
{
public:
    enum class Payload
    {
        seeded,     // pseudo-random bytes from the seed, the same on every platform
        counting,   // byte i holds i modulo 256
        filled      // every byte holds the fill value (0xFF looks like erased flash)
    };

    ImageBuilder() = default;

    ImageBuilder& withSeed (juce::uint32 newSeed);          // also selects Payload::seeded
    ImageBuilder& withCountingPayload();
    ImageBuilder& withFilledPayload (juce::uint8 value);

    // Each character's code point becomes one byte; texts shorter than four are padded with zero
    // bytes, longer ones are cut.
    ImageBuilder& withVersionText (const juce::String& text);
    ImageBuilder& withVersionBytes (juce::uint8 b0, juce::uint8 b1, juce::uint8 b2, juce::uint8 b3);
    ImageBuilder& withStamp (juce::uint32 newStamp);
    ImageBuilder& withSize (juce::int64 newSize);

    // Spoils that are applied before the CRC is computed, so each is the image's only fault.
    ImageBuilder& withBadStamp();       // the month byte becomes 0x13
    ImageBuilder& withBadVersion();     // the '.' becomes ','

    // Spoils applied after the CRC.
    ImageBuilder& withBadCrc();         // the stored CRC's lowest bit is flipped
    ImageBuilder& withFlippedBit (juce::int64 offset, int bit);

    juce::MemoryBlock build() const;
    bool writeTo (const juce::File& file) const;

    // The stamp and version bytes as they are written, spoils included.
    juce::uint32 getWrittenStamp() const noexcept;
    juce::String getWrittenVersionText() const;

private:
    struct FlippedBit
    {
        juce::int64 offset;
        int bit;
    };

    Payload payload = Payload::seeded;
    juce::uint32 seed = 1;
    juce::uint8 fillValue = 0xFF;
    juce::uint8 versionBytes[4] = { '1', '.', '1', '0' };
    juce::uint32 stamp = 0x20251231;
    juce::int64 size = 0x200000;
    bool badStamp = false, badVersion = false, badCrc = false;
    juce::Array<FlippedBit> flippedBits;

    // No leak detector: builders are values copied into test tables that GoogleTest keeps until
    // after JUCE's leak check has run, which would report them all.
};
