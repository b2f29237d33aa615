/*
 * Turns the settings gathered by the chained with... calls into a firmware image, in memory or as
 * a file. The setters only store values and return the builder, so the work happens in build(),
 * which is const and can be repeated with the same result. It lays down the payload, overwrites it
 * with the version and the stamp, computes the CRC over the outcome and flips single bits last.
 * That order decides which faults the CRC covers and which it exposes.
 */
#include "simulator/builders/ImageBuilder.h"
#include "engine/FirmwareImage.h"

namespace
{
    // xorshift32: small, fast and identical on every platform, unlike the standard engines'
    // distributions.
    void fillSeeded (juce::uint8* bytes, size_t numBytes, juce::uint32 seed)
    {
        // Xorshift never leaves state 0, so seed 0 would give an image of zeros; a fixed nonzero
        // state takes its place.
        auto state = seed != 0 ? seed : 0x9E3779B9u;

        for (size_t i = 0; i < numBytes; i += 4)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;

            // Low byte first by shifting, so the host's byte order has no influence. The second
            // bound cuts the last word short when the size is not a multiple of 4.
            for (size_t j = 0; j < 4 && i + j < numBytes; ++j)
                bytes[i + j] = (juce::uint8) (state >> (8 * j));
        }
    }

    // All or nothing: a field that would cross the end of the image is left out whole, and the
    // payload stays there.
    void writeIfInside (juce::MemoryBlock& image, juce::int64 offset, const juce::uint8* bytes, size_t numBytes)
    {
        if (offset + (juce::int64) numBytes <= (juce::int64) image.getSize())
            image.copyFrom (bytes, (int) offset, numBytes);
    }
}

//==============================================================================
ImageBuilder& ImageBuilder::withSeed (juce::uint32 newSeed)
{
    payload = Payload::seeded;
    seed = newSeed;
    return *this;
}

ImageBuilder& ImageBuilder::withCountingPayload()
{
    payload = Payload::counting;
    return *this;
}

ImageBuilder& ImageBuilder::withFilledPayload (juce::uint8 value)
{
    payload = Payload::filled;
    fillValue = value;
    return *this;
}

ImageBuilder& ImageBuilder::withVersionText (const juce::String& text)
{
    // "1.0" gives '1', '.', '0', 0.
    for (int i = 0; i < 4; ++i)
    {
        jassert (i >= text.length() || text[i] < 0x100);
        versionBytes[i] = i < text.length() ? (juce::uint8) text[i] : 0;
    }

    return *this;
}

ImageBuilder& ImageBuilder::withVersionBytes (juce::uint8 b0, juce::uint8 b1, juce::uint8 b2, juce::uint8 b3)
{
    versionBytes[0] = b0;
    versionBytes[1] = b1;
    versionBytes[2] = b2;
    versionBytes[3] = b3;
    return *this;
}

ImageBuilder& ImageBuilder::withStamp (juce::uint32 newStamp)
{
    stamp = newStamp;
    return *this;
}

ImageBuilder& ImageBuilder::withSize (juce::int64 newSize)
{
    jassert (newSize >= 0);
    size = newSize;
    return *this;
}

ImageBuilder& ImageBuilder::withBadStamp()
{
    badStamp = true;
    return *this;
}

ImageBuilder& ImageBuilder::withBadVersion()
{
    badVersion = true;
    return *this;
}

ImageBuilder& ImageBuilder::withBadCrc()
{
    badCrc = true;
    return *this;
}

ImageBuilder& ImageBuilder::withFlippedBit (juce::int64 offset, int bit)
{
    jassert (bit >= 0 && bit < 8);
    flippedBits.add ({ offset, bit });
    return *this;
}

//==============================================================================
juce::uint32 ImageBuilder::getWrittenStamp() const noexcept
{
    // Only bits 8 to 15 are replaced: 0x20251231 becomes 0x20251331.
    return badStamp ? (stamp & 0xFFFF00FFu) | 0x1300u : stamp;
}

juce::String ImageBuilder::getWrittenVersionText() const
{
    juce::uint8 bytes[4];
    std::memcpy (bytes, versionBytes, sizeof (bytes));

    // Applied to a copy, here and in build(), so withBadVersion() works whether it is called
    // before or after the version is set.
    if (badVersion)
        bytes[1] = ',';

    return versionTextFromBytes (bytes);
}

juce::MemoryBlock ImageBuilder::build() const
{
    juce::MemoryBlock image ((size_t) size, true);
    auto* bytes = static_cast<juce::uint8*> (image.getData());

    switch (payload)
    {
        case Payload::seeded:   fillSeeded (bytes, image.getSize(), seed); break;
        case Payload::counting: for (size_t i = 0; i < image.getSize(); ++i) bytes[i] = (juce::uint8) i; break;
        case Payload::filled:   image.fillWith (fillValue); break;
    }

    juce::uint8 version[4];
    std::memcpy (version, versionBytes, sizeof (version));

    if (badVersion)
        version[1] = ',';

    writeIfInside (image, imageVersionOffset, version, sizeof (version));

    const auto writtenStamp = getWrittenStamp();
    // High byte first, unlike the CRC: 0x20251231 is stored as 20 25 12 31.
    const juce::uint8 stampBytes[] = { (juce::uint8) (writtenStamp >> 24), (juce::uint8) (writtenStamp >> 16),
                                       (juce::uint8) (writtenStamp >> 8),  (juce::uint8) writtenStamp };
    writeIfInside (image, imageStampOffset, stampBytes, sizeof (stampBytes));

    // Below two bytes there is no room for a CRC, and the subtraction would wrap around.
    if (image.getSize() >= 2)
    {
        const auto crcOffset = image.getSize() - 2;
        auto crc = imageCrc (bytes, crcOffset);

        if (badCrc)
            crc ^= 1;

        bytes[crcOffset] = (juce::uint8) crc;
        bytes[crcOffset + 1] = (juce::uint8) (crc >> 8);
    }

    // Offsets outside the image are ignored. Flips accumulate, so the same bit given twice is
    // restored; the CRC's own bytes can be hit too.
    for (const auto& flip : flippedBits)
        if (flip.offset >= 0 && flip.offset < (juce::int64) image.getSize())
            bytes[flip.offset] ^= (juce::uint8) (1 << flip.bit);

    return image;
}

bool ImageBuilder::writeTo (const juce::File& file) const
{
    const auto image = build();

    // replaceWithData deletes the file for empty data, and an empty image is a case worth having.
    if (image.isEmpty())
        return file.deleteFile() && file.create().wasOk();

    return file.replaceWithData (image.getData(), image.getSize());
}
