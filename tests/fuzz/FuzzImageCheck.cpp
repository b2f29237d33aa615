// libFuzzer target: the image checks on bytes in memory, and the choice among image names. The
// checks are the program's own, given an image of the program's shape but 512 bytes long instead
// of 2 MiB (image_reference::smallLayout), so that an input costs microseconds.
//
// Input: byte 0 holds flags, the rest depends on them.
//   bits 0, 1    the image: the rest byte for byte, or patches over a good one (see
//                image_reference::makeImage).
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
    using image_reference::smallLayout;

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz_image_check: %s\n", what);
            std::abort();
        }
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

        check (text == expected.text, "the version text stored is not the bytes' own characters");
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

    static std::vector<std::uint8_t> bytes;
    image_reference::makeImage (data, size, bytes);
    checkImage (bytes);

    const auto flags = data[0];
    checkChoice (image_reference::makeNames (data + 1, size - 1, (flags & 4) != 0));
    return 0;
}
