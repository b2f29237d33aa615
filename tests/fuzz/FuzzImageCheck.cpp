// libFuzzer target: the image checks on bytes in memory, and the choice among image names. The
// checks are the program's own, given an image of the program's shape but 512 bytes long instead
// of 2 MiB (version text, stamp and CRC at the same places relative to its end), so that an input
// costs microseconds; the file-level target keeps the full size.
//
// Input: byte 0 holds flags, the rest depends on them.
//   bit 0 clear  the rest is the image, byte for byte (any size).
//   bit 0 set    the rest is a list of 3-byte patches laid over a good image: a big-endian
//                16-bit offset (taken modulo the image size) and the byte to put there.
//   bit 1        with bit 0: the stored CRC is made right after patching, so that the checks
//                before it decide.
//   bit 2        the names are made to start with "kldbr1__v".
// The names: bytes 1 to 256 split at every 0x0A into at most eight names of at most 64
// characters (see ImageReference.h).
//
// Every verdict, stamp and version text is held against the independent reference.

#include "tests/fuzz/FuzzerEntryPoints.h"
#include "engine/FirmwareImage.h"
#include "engine/UpdateState.h"
#include "tests/fuzz/ImageReference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr ImageLayout smallLayout { 0x200, 0x1D0, 0x1DC, 0x1FE };

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz_image_check: %s\n", what);
            std::abort();
        }
    }

    void storeCrc (std::vector<std::uint8_t>& bytes)
    {
        const auto crc = image_reference::crc (bytes.data(), (size_t) smallLayout.crcOffset);
        bytes[(size_t) smallLayout.crcOffset] = (std::uint8_t) crc;
        bytes[(size_t) smallLayout.crcOffset + 1] = (std::uint8_t) (crc >> 8);
    }

    const std::vector<std::uint8_t>& goodImage()
    {
        static const auto image = []
        {
            std::vector<std::uint8_t> bytes ((size_t) smallLayout.size);
            juce::uint32 random = 11;

            for (auto& b : bytes)
            {
                random = random * 1664525u + 1013904223u;
                b = (std::uint8_t) (random >> 24);
            }

            const std::uint8_t version[] = { '1', '.', '1', '0' };
            const std::uint8_t stamp[] = { 0x20, 0x25, 0x12, 0x31 };
            std::copy (std::begin (version), std::end (version), bytes.begin() + smallLayout.versionOffset);
            std::copy (std::begin (stamp), std::end (stamp), bytes.begin() + smallLayout.stampOffset);
            storeCrc (bytes);
            return bytes;
        }();

        return image;
    }

    void checkImage (const std::vector<std::uint8_t>& bytes)
    {
        constexpr juce::uint32 unsetStamp = 0xA5A5A5A5;
        const juce::String unsetText ("unset");
        auto stamp = unsetStamp;
        auto text = unsetText;

        const auto result = validateFirmwareImage (bytes.data(), bytes.size(), stamp, text, smallLayout);
        const auto expected = image_reference::verdictFor (bytes.data(), bytes.size(), smallLayout);

        check (result == expected.result, "the verdict differs from the one worked out from the layout");
        check (stamp == (expected.stampStored ? expected.stamp : unsetStamp), "the stamp stored is not the big-endian stamp of the image");

        if (! expected.textStored)
        {
            check (text == unsetText, "a version text was stored although the stamp was refused first");
            return;
        }

        const auto* version = bytes.data() + smallLayout.versionOffset;
        juce::String expectedText;

        for (int i = 0; i < 4; ++i)
            if (version[i] != 0)
                expectedText += juce::String::charToString ((juce::juce_wchar) version[i]);
            else
                break;

        check (text.substring (0, expectedText.length()) == expectedText, "a version character is not the byte's own code point");
        check (isVersionText (text) == expected.textGood, "the version text's verdict differs");
    }

    void checkChoice (const std::vector<std::string>& names)
    {
        // Names only: the choice reads nothing from the files themselves.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("not-made");
        juce::Array<juce::File> listed;

        for (const auto& name : names)
            listed.add (folder.getChildFile (name));

        const auto chosen = image_reference::chosenIndex (names);
        check (chooseFirmwareImage (listed) == (chosen < 0 ? juce::File() : listed[chosen]),
               "the image chosen is not the first with the highest number");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto flags = data[0];
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    static std::vector<std::uint8_t> bytes;

    if ((flags & 1) == 0)
    {
        bytes.assign (rest, rest + restSize);
    }
    else
    {
        bytes = goodImage();

        for (size_t i = 0; i + 3 <= restSize; i += 3)
            bytes[(((size_t) rest[i] << 8) | rest[i + 1]) % bytes.size()] = rest[i + 2];

        if ((flags & 2) != 0)
            storeCrc (bytes);
    }

    checkImage (bytes);
    checkChoice (image_reference::makeNames (rest, restSize, (flags & 4) != 0));
    return 0;
}
