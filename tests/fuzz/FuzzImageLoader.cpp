// libFuzzer target: the firmware image file as the program loads it from disk, and the listing of
// the image files beside the program: what only the file system can do. A short run; the checks
// themselves are fuzzed in memory by fuzz_image_check, far faster.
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
#include "tests/fuzz/ImageReference.h"
#include "simulator/builders/ImageBuilder.h"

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
    constexpr size_t versionOffset = 0x1D0000, crcOffset = 0x1FFFFE;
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
                              .getNonexistentChildFile ("fuzz-image-loader-" + juce::Uuid().toString(), {}, false);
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

        const auto expected = image_reference::verdictFor (bytes.data(), bytes.size(), firmwareImageLayout);
        check (stamp == expected.stamp, "the stamp stored is not the big-endian stamp of the file");

        if (! expected.textStored)
            check (text == unsetText, "a version text was stored although the stamp was refused first");

        const auto* version = bytes.data() + versionOffset;

        if (expected.textStored && version[0] != 0 && version[1] != 0 && version[2] != 0 && version[3] != 0)
        {
            check (text.length() == 4, "the version text is not four characters");

            for (int i = 0; i < 4; ++i)
                check (text[i] == (juce::juce_wchar) version[i], "a version character is not the byte's own code point");
        }

        check (result == expected.result, "the verdict differs from the one worked out from the layout");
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

    void checkChoice (const std::vector<std::string>& names)
    {
        auto& s = scratch();
        juce::Array<juce::File> listed;

        for (const auto& name : names)
            listed.add (s.listFolder.getChildFile (name));

        const auto chosen = image_reference::chosenIndex (names);
        const auto expected = chosen < 0 ? juce::File() : listed[chosen];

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
            const auto crc = image_reference::crc (bytes.data(), crcOffset);
            bytes[crcOffset] = (std::uint8_t) crc;
            bytes[crcOffset + 1] = (std::uint8_t) (crc >> 8);
        }
    }

    checkLoad (bytes);

    const auto names = image_reference::makeNames (rest, restSize, (flags & 4) != 0, nameBytes, maxNames, maxNameLength);
    checkChoice (names);

    if ((flags & 8) != 0)
        checkListing (names);

    return 0;
}
