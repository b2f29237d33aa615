// libFuzzer target: the firmware image file as the program loads it, and the choice among the
// image files beside the program.
//
// Input: byte 0 holds flags, the rest depends on them.
//   bit 0 clear  the rest is the image file, byte for byte (any size).
//   bit 0 set    the rest is a list of 4-byte patches laid over a good 2 MiB image: a 3-byte
//                big-endian offset (taken modulo the image size) and the byte to put there.
//   bit 1        with bit 0: the stored CRC is made right after patching, so that the checks
//                before it decide.
//   bit 2        the names are made to start with "kldbr1__v".
//   bit 3        the named files are also created in a folder of their own and listed.
// The names: bytes 1 to 256 split at every 0x0A into at most eight names of at most 64
// characters; a byte that is no printable ASCII character, and '/', becomes '_'.
//
// Every result is checked against a verdict worked out here independently (own CRC, own bounds,
// own reading of the number in a name); any difference aborts.

#include "tests/fuzz/FuzzerEntryPoints.h"
#include "engine/FirmwareImage.h"
#include "engine/UpdateState.h"
#include "tools/ImageBuilder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace
{
    constexpr size_t imageSize = 0x200000;
    constexpr size_t stampOffset = 0x1DFFFC, versionOffset = 0x1D0000, crcOffset = 0x1FFFFE;
    constexpr int maxNames = 8;
    constexpr size_t nameBytes = 256;
    constexpr size_t maxNameLength = 64;    // well inside what any file system takes

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz_image_loader: %s\n", what);
            std::abort();
        }
    }

    // A plain bytewise CRC-16/XMODEM from a table made bit by bit: nothing shared with the
    // program's own sliced version.
    std::uint16_t referenceCrc (const std::uint8_t* bytes, size_t count)
    {
        static const auto table = []
        {
            std::array<std::uint16_t, 256> t {};

            for (unsigned int n = 0; n < 256; ++n)
            {
                unsigned int crc = n << 8;

                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) : (crc << 1);

                t[n] = (std::uint16_t) crc;
            }

            return t;
        }();

        unsigned int crc = 0;

        for (size_t i = 0; i < count; ++i)
            crc = ((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xFFu]) & 0xFFFFu;

        return (std::uint16_t) crc;
    }

    struct Scratch
    {
        juce::File folder, imageFile, listFolder;
        std::vector<std::uint8_t> goodImage;
    };

    Scratch& scratch()
    {
        static Scratch s = []
        {
            Scratch made;
            made.folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("fuzz-image-loader", {}, false);
            made.folder.createDirectory();
            made.imageFile = made.folder.getChildFile ("image.bin");
            made.listFolder = made.folder.getChildFile ("listed");

            const auto block = ImageBuilder().withSeed (11).build();
            const auto* data = static_cast<const std::uint8_t*> (block.getData());
            made.goodImage.assign (data, data + block.getSize());
            return made;
        }();

        static const auto cleanUpRegistered = std::atexit ([] { scratch().folder.deleteRecursively(); });
        juce::ignoreUnused (cleanUpRegistered);

        return s;
    }

    void writeFile (const juce::File& file, const std::uint8_t* bytes, size_t count)
    {
        auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        check (out != nullptr, "the scratch file cannot be written");

        if (count > 0)
            check (std::fwrite (bytes, 1, count, out) == count, "the scratch file was written short");

        std::fclose (out);
    }

    //==============================================================================
    // The loader's verdict on these bytes, worked out from the file layout alone.
    void checkLoad (const std::vector<std::uint8_t>& bytes)
    {
        auto& s = scratch();
        writeFile (s.imageFile, bytes.data(), bytes.size());

        constexpr juce::uint32 unsetStamp = 0xA5A5A5A5;
        const juce::String unsetText ("unset");
        auto stamp = unsetStamp;
        auto text = unsetText;

        const auto result = loadFirmwareImage (s.imageFile, stamp, text);

        check (result == SectionLoaded || isImageResult (result), "the result is neither 1 nor an image result code");
        check (result != ImageMissing && result != ImageUnreadable, "an existing readable file was not loaded");

        if (bytes.size() != imageSize)
        {
            check (result == ImageSizeWrong, "a file of the wrong size was not refused for its size");
            check (stamp == unsetStamp && text == unsetText, "a file of the wrong size gave a stamp or a version text");
            return;
        }

        const auto* stampBytes = bytes.data() + stampOffset;
        const auto expectedStamp = ((juce::uint32) stampBytes[0] << 24) | ((juce::uint32) stampBytes[1] << 16)
                                 | ((juce::uint32) stampBytes[2] << 8) | (juce::uint32) stampBytes[3];
        check (stamp == expectedStamp, "the stamp stored is not the big-endian stamp of the file");

        if (stampBytes[0] > 0x20 || stampBytes[1] > 0x50 || stampBytes[2] > 0x12 || stampBytes[3] > 0x31)
        {
            check (result == ImageStampInvalid, "a stamp out of bounds was not refused");
            check (text == unsetText, "a version text was stored although the stamp was refused first");
            return;
        }

        const auto* version = bytes.data() + versionOffset;
        const auto inRange = [] (std::uint8_t c) { return c >= 0x30 && c <= 0x7A; };
        const auto versionGood = inRange (version[0]) && version[1] == '.' && inRange (version[2]) && inRange (version[3]);

        if (version[0] != 0 && version[1] != 0 && version[2] != 0 && version[3] != 0)
        {
            check (text.length() == 4, "the version text is not four characters");

            for (int i = 0; i < 4; ++i)
                check (text[i] == (juce::juce_wchar) version[i], "a version character is not the byte's own code point");
        }

        if (! versionGood)
        {
            check (result == ImageStampInvalid, "a malformed version text was not refused");
            return;
        }

        const auto stored = (std::uint16_t) (bytes[crcOffset] | (bytes[crcOffset + 1] << 8));
        const auto crcGood = referenceCrc (bytes.data(), crcOffset) == stored;

        check (result == (crcGood ? (juce::int32) SectionLoaded : (juce::int32) ImageCrcWrong),
               crcGood ? "a good image was refused" : "an image with a wrong CRC was taken");
    }

    //==============================================================================
    // The number after the "v", read as C's atoi reads the three characters.
    int referenceNumber (const std::string& digits)
    {
        size_t i = 0;

        while (i < digits.size() && digits[i] == ' ')
            ++i;

        auto negative = false;

        if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
            negative = digits[i++] == '-';

        int number = 0;

        while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9')
            number = number * 10 + (digits[i++] - '0');

        return negative ? -number : number;
    }

    bool referenceMatches (const std::string& name)
    {
        if (name.size() < 13)
            return false;

        std::string lower;

        for (const auto c : name)
            lower += (char) ((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);

        return lower.compare (0, 9, "kldbr1__v") == 0 && lower.compare (lower.size() - 4, 4, ".bin") == 0;
    }

    std::vector<std::string> makeNames (const std::uint8_t* bytes, size_t count, bool withPrefix)
    {
        std::vector<std::string> names (1);

        for (size_t i = 0; i < std::min (count, nameBytes); ++i)
        {
            if (bytes[i] == 0x0A)
            {
                if ((int) names.size() == maxNames)
                    break;

                names.emplace_back();
                continue;
            }

            const auto c = (char) bytes[i];

            if (names.back().size() < maxNameLength)
                names.back() += (c >= 0x20 && c < 0x7F && c != '/') ? c : '_';
        }

        std::vector<std::string> usable;

        for (auto& name : names)
        {
            if (withPrefix)
                name = "kldbr1__v" + name;

            // A name that is no plain file name in a folder: nothing the search could list. One
            // that starts with "~" is a home folder to the path parser the target makes files
            // with, so such a file cannot be made from here.
            if (! name.empty() && name != "." && name != ".." && name[0] != '~')
                usable.push_back (name);
        }

        return usable;
    }

    void checkChoice (const std::vector<std::string>& names)
    {
        auto& s = scratch();
        juce::Array<juce::File> listed;

        for (const auto& name : names)
            listed.add (s.listFolder.getChildFile (name));

        int highest = 0;
        juce::File expected;

        for (int i = 0; i < (int) names.size(); ++i)
        {
            const auto& name = names[(size_t) i];

            if (name.size() != 16)
                continue;

            const auto number = referenceNumber (name.substr (9, 3));

            if (number > highest)
            {
                highest = number;
                expected = listed[i];
            }
        }

        check (chooseFirmwareImage (listed) == expected, "the image chosen is not the first with the highest number");
    }

    void checkListing (const std::vector<std::string>& names)
    {
        auto& s = scratch();
        s.listFolder.deleteRecursively();
        s.listFolder.createDirectory();

        std::set<std::string> expected;

        for (const auto& name : names)
        {
            const auto file = s.listFolder.getChildFile (name);
            check (file.getFileName() == juce::String (name), "a made-up name is not a plain file name");
            writeFile (file, nullptr, 0);

            if (referenceMatches (name))
                expected.insert (name);
        }

        // A folder whose name matches is never listed.
        for (const std::string folderName : { "kldbr1__v999.bin", "KLDBR1__V998.BIN" })
            if (std::find (names.begin(), names.end(), folderName) == names.end())
                s.listFolder.getChildFile (folderName).createDirectory();

        std::set<std::string> found;

        for (const auto& file : listFirmwareImages (s.listFolder))
        {
            check (file.getParentDirectory() == s.listFolder, "a file from elsewhere was listed");
            found.insert (file.getFileName().toStdString());
        }

        check (found == expected, "the files listed are not exactly those whose names match the pattern");
    }
}

//==============================================================================
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto flags = data[0];
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    // Kept from input to input: a fresh 2 MiB buffer each time costs more than the checks.
    static std::vector<std::uint8_t> bytes;

    if ((flags & 1) == 0)
    {
        bytes.assign (rest, rest + restSize);
    }
    else
    {
        bytes.assign (scratch().goodImage.begin(), scratch().goodImage.end());

        for (size_t i = 0; i + 4 <= restSize; i += 4)
        {
            const auto offset = (((size_t) rest[i] << 16) | ((size_t) rest[i + 1] << 8) | rest[i + 2]) % imageSize;
            bytes[offset] = rest[i + 3];
        }

        if ((flags & 2) != 0)
        {
            const auto crc = referenceCrc (bytes.data(), crcOffset);
            bytes[crcOffset] = (std::uint8_t) crc;
            bytes[crcOffset + 1] = (std::uint8_t) (crc >> 8);
        }
    }

    checkLoad (bytes);

    const auto names = makeNames (rest, restSize, (flags & 4) != 0);
    checkChoice (names);

    if ((flags & 8) != 0)
        checkListing (names);

    return 0;
}
