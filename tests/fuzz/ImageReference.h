#pragma once

// The image checks and the choice among image names worked out independently of the program, for
// both image fuzzers to hold the program's verdicts against, each written from the rule as a user
// states it: its own CRC table made bit by bit, its own bounds, its own version text, the number
// in a name read by C's atoi, the highest number's first name. Nothing here calls the program's
// checks.

#include "engine/FirmwareImage.h"
#include "engine/UpdateState.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace image_reference
{
    // A plain bytewise CRC-16/XMODEM from a table made bit by bit: nothing shared with the
    // program's own sliced version.
    inline std::uint16_t crc (const std::uint8_t* bytes, size_t count)
    {
        static const auto table = []
        {
            std::array<std::uint16_t, 256> t {};

            for (unsigned int n = 0; n < 256; ++n)
            {
                unsigned int value = n << 8;

                for (int bit = 0; bit < 8; ++bit)
                    value = (value & 0x8000u) != 0 ? ((value << 1) ^ 0x1021u) : (value << 1);

                t[n] = (std::uint16_t) value;
            }

            return t;
        }();

        unsigned int value = 0;

        for (size_t i = 0; i < count; ++i)
            value = ((value << 8) ^ table[((value >> 8) ^ bytes[i]) & 0xFFu]) & 0xFFFFu;

        return (std::uint16_t) value;
    }

    // The version text the checks store: the four bytes at its place, each one character whose
    // code point is the byte's value, in order; a zero byte, which no text holds, adds none.
    inline juce::String versionText (const std::uint8_t* version)
    {
        std::u32string characters;

        for (int i = 0; i < 4; ++i)
            if (version[i] != 0)
                characters += (char32_t) version[i];

        return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (characters.c_str())));
    }

    // What the checks must make of the bytes laid out so, and what they must have stored.
    struct Verdict
    {
        juce::int32 result = ImageSizeWrong;
        bool stampStored = false;
        juce::uint32 stamp = 0;
        bool textStored = false;
        juce::String text;          // once stored
        bool textGood = false;      // a version text: x.yz, x, y and z each from '0' to 'z'
    };

    inline Verdict verdictFor (const std::uint8_t* bytes, size_t count, const ImageLayout& layout)
    {
        Verdict v;

        if ((juce::int64) count != layout.size)
            return v;

        const auto* stampBytes = bytes + layout.stampOffset;
        v.stampStored = true;
        v.stamp = ((juce::uint32) stampBytes[0] << 24) | ((juce::uint32) stampBytes[1] << 16)
                | ((juce::uint32) stampBytes[2] << 8) | (juce::uint32) stampBytes[3];

        if (stampBytes[0] > 0x20 || stampBytes[1] > 0x50 || stampBytes[2] > 0x12 || stampBytes[3] > 0x31)
        {
            v.result = ImageStampInvalid;
            return v;
        }

        const auto* version = bytes + layout.versionOffset;
        const auto inRange = [] (std::uint8_t c) { return c >= 0x30 && c <= 0x7A; };
        v.textStored = true;
        v.text = versionText (version);
        v.textGood = inRange (version[0]) && version[1] == '.' && inRange (version[2]) && inRange (version[3]);

        if (! v.textGood)
        {
            v.result = ImageStampInvalid;
            return v;
        }

        const auto stored = (std::uint16_t) (bytes[layout.crcOffset] | (bytes[layout.crcOffset + 1] << 8));
        v.result = crc (bytes, (size_t) layout.crcOffset) == stored ? (juce::int32) SectionLoaded : (juce::int32) ImageCrcWrong;
        return v;
    }

    //==============================================================================
    // An image of the program's shape but 512 bytes long instead of 2 MiB (version text, stamp and
    // CRC at the same places relative to its end), on which the in-memory targets check the
    // program's rules, so that an input costs microseconds.
    constexpr ImageLayout smallLayout { 0x200, 0x1D0, 0x1DC, 0x1FE };

    // The CRC of everything before the layout's CRC field, stored there.
    inline void storeCrc (std::vector<std::uint8_t>& bytes, const ImageLayout& layout = smallLayout)
    {
        const auto value = crc (bytes.data(), (size_t) layout.crcOffset);
        bytes[(size_t) layout.crcOffset] = (std::uint8_t) value;
        bytes[(size_t) layout.crcOffset + 1] = (std::uint8_t) (value >> 8);
    }

    // A good image of the small layout: version 1.10, stamp 0x20251231, the rest pseudo-random.
    inline const std::vector<std::uint8_t>& goodSmallImage()
    {
        static const auto image = []
        {
            std::vector<std::uint8_t> bytes ((size_t) smallLayout.size);
            std::uint32_t random = 11;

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

    // The image an input describes, as both image targets read it: byte 0 holds flags.
    //   bit 0 clear  the rest is the image, byte for byte (any size).
    //   bit 0 set    the rest is a list of 3-byte patches laid over the good small image: a
    //                big-endian 16-bit offset (taken modulo the image size) and the byte to put
    //                there.
    //   bit 1        with bit 0: the stored CRC is made right after patching, so that the checks
    //                before it decide.
    inline void makeImage (const std::uint8_t* data, size_t size, std::vector<std::uint8_t>& bytes)
    {
        const auto flags = data[0];
        const auto* rest = data + 1;
        const auto restSize = size - 1;

        if ((flags & 1) == 0)
        {
            bytes.assign (rest, rest + restSize);
            return;
        }

        bytes = goodSmallImage();

        for (size_t i = 0; i + 3 <= restSize; i += 3)
            bytes[(((size_t) rest[i] << 8) | rest[i + 1]) % bytes.size()] = rest[i + 2];

        if ((flags & 2) != 0)
            storeCrc (bytes);
    }

    //==============================================================================
    // True for the names the listing must take: "kldbr1__v*.bin", case ignored.
    inline bool isImageName (const std::string& name)
    {
        if (name.size() < 13)
            return false;

        std::string lower;

        for (const auto c : name)
            lower += (char) ((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);

        return lower.compare (0, 9, "kldbr1__v") == 0 && lower.compare (lower.size() - 4, 4, ".bin") == 0;
    }

    //==============================================================================
    // The number in a name: the three characters after the "v", read as C's atoi reads them
    // (leading blanks, an optional sign, then digits up to the first non-digit; none gives 0).
    inline int number (const std::string& digits)
    {
        return std::atoi (digits.c_str());
    }

    // The name the search must choose among those listed in this order, by its index, or -1: of
    // the 16-character names, the one with the highest number, the first listed of equal ones, and
    // none when the highest is 0 or less.
    inline int chosenIndex (const std::vector<std::string>& names)
    {
        constexpr auto noNumber = std::numeric_limits<int>::min();
        std::vector<int> numbers;

        for (const auto& name : names)
            numbers.push_back (name.size() == 16 ? number (name.substr (9, 3)) : noNumber);

        // The first of the highest, as max_element gives it.
        const auto highest = std::max_element (numbers.begin(), numbers.end());

        if (highest == numbers.end() || *highest <= 0)
            return -1;

        return (int) std::distance (numbers.begin(), highest);
    }

    // Names made of input bytes: split at every 0x0A into at most `maxNames` names of at most
    // `maxLength` characters; a byte that is no printable ASCII character, and '/', becomes '_'.
    // Names that no folder can hold ("", ".", "..", and "~..." which the path parser takes for
    // a home folder) are left out.
    inline std::vector<std::string> makeNames (const std::uint8_t* bytes, size_t count, bool withPrefix,
                                               size_t maxBytes = 256, int maxNames = 8, size_t maxLength = 64)
    {
        std::vector<std::string> names (1);

        for (size_t i = 0; i < std::min (count, maxBytes); ++i)
        {
            if (bytes[i] == 0x0A)
            {
                if ((int) names.size() == maxNames)
                    break;

                names.emplace_back();
                continue;
            }

            const auto c = (char) bytes[i];

            if (names.back().size() < maxLength)
                names.back() += (c >= 0x20 && c < 0x7F && c != '/') ? c : '_';
        }

        std::vector<std::string> usable;

        for (auto& name : names)
        {
            if (withPrefix)
                name = "kldbr1__v" + name;

            if (! name.empty() && name != "." && name != ".." && name[0] != '~')
                usable.push_back (name);
        }

        return usable;
    }
}
