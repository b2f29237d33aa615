#include "FirmwareImage.h"

#include <array>

// Last: on Windows this is <windows.h>, whose macros must not reach the headers above.
#include "../platform/WinApi.h"

namespace
{
    struct SectionLayout
    {
        juce::int64 size, fileOffset, address;
        juce::uint8 targetId;
    };

    constexpr SectionLayout sectionLayouts[firmwareSectionCount] =
    {
        { 0x90000,  0,        0,        0xF1 },
        { 0x140000, 0x90000,  0x90000,  0xF2 },
        { 0x10000,  0x1D0000, 0x1D0000, 0xF7 }
    };

    constexpr std::array<juce::uint16, 256> makeCrcTable()
    {
        std::array<juce::uint16, 256> table {};

        for (int byte = 0; byte < 256; ++byte)
        {
            auto crc = (juce::uint16) (byte << 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);

            table[(size_t) byte] = crc;
        }

        return table;
    }

    constexpr auto crcTable = makeCrcTable();

    // crcTables[k][b]: the CRC of byte b followed by k zero bytes. The CRC is linear, so eight
    // bytes can be folded in at once, one lookup each, instead of a chain of eight dependent
    // steps: validating the 2 MiB image is dominated by this loop.
    constexpr std::array<std::array<juce::uint16, 256>, 8> makeSlicedCrcTables()
    {
        std::array<std::array<juce::uint16, 256>, 8> tables {};
        tables[0] = makeCrcTable();

        for (size_t k = 1; k < 8; ++k)
            for (size_t byte = 0; byte < 256; ++byte)
            {
                const auto previous = tables[k - 1][byte];
                tables[k][byte] = (juce::uint16) ((previous << 8) ^ tables[0][(size_t) (previous >> 8)]);
            }

        return tables;
    }

    constexpr auto crcTables = makeSlicedCrcTables();

    // The image number is read the way C's atoi reads it, because file names like "v 12" or "v+12"
    // must rank exactly as they always have: leading blanks, an optional sign, then digits up to
    // the first non-digit; no digits at all gives 0.
    int readImageNumber (const juce::String& digits)
    {
        auto p = digits.getCharPointer();

        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
            ++p;

        auto negative = false;

        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        int number = 0;

        while (*p >= '0' && *p <= '9')
            number = number * 10 + (int) (p.getAndAdvance() - '0');

        return negative ? -number : number;
    }
}

//==============================================================================
FirmwareSection makeFirmwareSection (int index, const juce::File& image)
{
    jassert (index >= 0 && index < firmwareSectionCount);
    const auto& layout = sectionLayouts[index];

    FirmwareSection section;
    section.file = image;
    section.size = layout.size;
    section.fileOffset = layout.fileOffset;
    section.address = layout.address;
    section.status = SectionLoaded;
    section.targetId = layout.targetId;
    return section;
}

//==============================================================================
bool isDateStamp (const juce::uint8* stampBytes) noexcept
{
    return stampBytes[0] <= 0x20
        && stampBytes[1] <= 0x50
        && stampBytes[2] <= 0x12
        && stampBytes[3] <= 0x31;
}

bool isDateStamp (juce::uint32 stamp) noexcept
{
    const juce::uint8 bytes[] = { (juce::uint8) (stamp >> 24), (juce::uint8) (stamp >> 16),
                                  (juce::uint8) (stamp >> 8),  (juce::uint8) stamp };
    return isDateStamp (bytes);
}

bool isVersionText (const juce::String& text)
{
    if (text.length() != 4)
        return false;

    auto isVersionCharacter = [] (juce::juce_wchar c) { return c >= 0x30 && c <= 0x7A; };

    return isVersionCharacter (text[0])
        && text[1] == '.'
        && isVersionCharacter (text[2])
        && isVersionCharacter (text[3]);
}

juce::uint32 stampFromBytes (const juce::uint8* bytes) noexcept
{
    return ((juce::uint32) bytes[0] << 24) | ((juce::uint32) bytes[1] << 16)
         | ((juce::uint32) bytes[2] << 8)  |  (juce::uint32) bytes[3];
}

juce::String versionTextFromBytes (const juce::uint8* bytes)
{
    juce::String text;

    for (int i = 0; i < 4; ++i)
        text += (juce::juce_wchar) bytes[i];

    return text;
}

juce::uint16 imageCrc (const void* data, size_t numBytes) noexcept
{
    auto* bytes = static_cast<const juce::uint8*> (data);
    juce::uint16 crc = 0;
    size_t i = 0;

    for (; i + 8 <= numBytes; i += 8)
    {
        const auto* b = bytes + i;
        crc = (juce::uint16) (crcTables[7][(size_t) ((crc >> 8) ^ b[0])]
                            ^ crcTables[6][(size_t) ((crc & 0xFF) ^ b[1])]
                            ^ crcTables[5][b[2]] ^ crcTables[4][b[3]]
                            ^ crcTables[3][b[4]] ^ crcTables[2][b[5]]
                            ^ crcTables[1][b[6]] ^ crcTables[0][b[7]]);
    }

    for (; i < numBytes; ++i)
        crc = (juce::uint16) ((crc << 8) ^ crcTable[(size_t) ((crc >> 8) ^ bytes[i])]);

    return crc;
}

//==============================================================================
juce::int32 loadFirmwareImage (const juce::File& file, juce::uint32& stamp, juce::String& versionText)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty() || GetFileAttributesW (path.toWideCharPointer()) == INVALID_FILE_ATTRIBUTES)
        return ImageMissing;

    // The only copy of the image; it goes when this function returns, whatever the result.
    juce::MemoryBlock image;

    if (! file.loadFileAsData (image))
        return ImageUnreadable;

    if ((juce::int64) image.getSize() != firmwareImageSize)
        return ImageSizeWrong;

    auto* bytes = static_cast<const juce::uint8*> (image.getData());

    stamp = stampFromBytes (bytes + imageStampOffset);

    if (! isDateStamp (bytes + imageStampOffset))
        return ImageStampInvalid;

    versionText = versionTextFromBytes (bytes + imageVersionOffset);

    if (! isVersionText (versionText))
        return ImageStampInvalid;

    const auto storedCrc = (juce::uint16) (bytes[imageCrcOffset] | (bytes[imageCrcOffset + 1] << 8));

    if (imageCrc (bytes, (size_t) imageCrcOffset) != storedCrc)
        return ImageCrcWrong;

    return SectionLoaded;
}

//==============================================================================
juce::Array<juce::File> listFirmwareImages (const juce::File& folder)
{
    // JUCE's own wildcard matching follows the file system's case rules, which differ between
    // Windows and Linux; listing everything and matching here ignores case on every platform.
    juce::Array<juce::File> images;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().matchesWildcard (firmwareImagePattern, true))
            images.add (file);

    return images;
}

juce::File chooseFirmwareImage (const juce::Array<juce::File>& listed)
{
    juce::File chosen;
    int highest = 0;

    for (const auto& file : listed)
    {
        const auto name = file.getFileName();

        if (name.length() != 16)
            continue;

        const auto number = readImageNumber (name.substring (9, 12));

        if (number > highest)
        {
            highest = number;
            chosen = file;
        }
    }

    return chosen;
}
