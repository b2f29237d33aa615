// libFuzzer target: the firmware image as the program loads it, once its bytes are read
// (loadFirmwareImageBytes: the end of the file's load), and the rule by which the listing takes a
// file name. In memory, on an image of the program's shape but 512 bytes long
// (image_reference::smallLayout): no file is written or read, so an input costs microseconds.
// What only a file can show (links, FIFOs, a file that grows) is left to the image file tests.
//
// Input: byte 0 holds flags, the rest depends on them.
//   bits 0, 1    the image: the rest byte for byte, or patches over a good one (see
//                image_reference::makeImage).
//   bit 2        the names are made to start with "kldbr1__v".
//   bit 3        the names are judged by the listing's rule too.
// The names: bytes 1 to 256 split at every 0x0A into at most eight names of at most 64
// characters; a byte that is no printable ASCII character, and '/', becomes '_'.
//
// Every result is checked against a verdict worked out here independently (own CRC, own bounds,
// own reading of the number in a name, own reading of the pattern); any difference aborts.

#include "tests/fuzz/FuzzerEntryPoints.h"
#include "engine/FirmwareImage.h"
#include "engine/UpdateState.h"
#include "tests/fuzz/ImageReference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    using image_reference::smallLayout;

    constexpr int maxNames = 8;
    constexpr size_t nameBytes = 256;
    constexpr size_t maxNameLength = 64;

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz_image_loader: %s\n", what);
            std::abort();
        }
    }

    //==============================================================================
    // The loader's verdict on these bytes, worked out from the layout alone, and the bytes it
    // hands on: exactly the image's when it is good, none when not.
    void checkLoad (const std::vector<std::uint8_t>& bytes)
    {
        constexpr juce::uint32 unsetStamp = 0xA5A5A5A5;
        const juce::String unsetText ("unset");
        auto stamp = unsetStamp;
        auto text = unsetText;

        // Something in it beforehand, so that a load that leaves it as it was shows.
        juce::MemoryBlock checked (3, true);
        const auto result = loadFirmwareImageBytes (juce::MemoryBlock (bytes.data(), bytes.size()),
                                                    stamp, text, checked, smallLayout);

        check (result == SectionLoaded || isImageResult (result), "the result is neither 1 nor an image result code");
        check (result != ImageMissing && result != ImageUnreadable, "bytes in memory were taken for a missing or unreadable file");

        const auto expected = image_reference::verdictFor (bytes.data(), bytes.size(), smallLayout);
        check (result == expected.result, "the verdict differs from the one worked out from the layout");
        check (stamp == (expected.stampStored ? expected.stamp : unsetStamp), "the stamp stored is not the big-endian stamp of the image");

        if (! expected.textStored)
            check (text == unsetText, "a version text was stored although the stamp was refused first");
        else
            check (text == expected.text, "the version text stored is not the bytes' own characters");

        if (result == SectionLoaded)
            check (checked.getSize() == bytes.size() && std::memcmp (checked.getData(), bytes.data(), bytes.size()) == 0,
                   "the bytes handed on are not the image's");
        else
            check (checked.isEmpty(), "bytes were handed on although the image was refused");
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

    void checkNames (const std::vector<std::string>& names)
    {
        for (const auto& name : names)
            check (isFirmwareImageName (juce::String (name)) == image_reference::isImageName (name),
                   "the listing's rule takes a name the pattern does not match, or leaves one it does");
    }
}

//==============================================================================
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // Kept from input to input, so that no input pays for a fresh buffer.
    static std::vector<std::uint8_t> bytes;
    image_reference::makeImage (data, size, bytes);
    checkLoad (bytes);

    const auto flags = data[0];
    const auto names = image_reference::makeNames (data + 1, size - 1, (flags & 4) != 0, nameBytes, maxNames, maxNameLength);
    checkChoice (names);

    if ((flags & 8) != 0)
        checkNames (names);

    return 0;
}
