/*
 * Builds a message by walking the pattern from left to right, copying plain runs and filling each
 * conversion with the next of four arguments. The text collects in one size-limited byte buffer,
 * which marks itself full when a piece has to be cut, and that mark ends the walk. Widths and
 * precisions count UTF-8 bytes, and only the finished buffer becomes a JUCE string.
 */
#include "screen/FormatMessage.h"

namespace
{
    constexpr size_t resultCapacity = 256;   // bytes, the terminating zero included

    struct Output
    {
        std::string bytes;
        bool full = false;

        void append (const char* data, size_t count)
        {
            const auto room = resultCapacity - 1 - bytes.size();

            if (count > room)
            {
                // Never end inside a UTF-8 sequence.
                auto cut = room;
                // data[cut] is the first byte left out; count > room keeps it inside the piece.
                // With 254 bytes held, room is 1: a two-byte "é" has its continuation byte at
                // index 1, so cut falls to 0 and none of it is copied.
                while (cut > 0 && (((unsigned char) data[cut]) & 0xC0) == 0x80)
                    --cut;

                bytes.append (data, cut);
                full = true;
                return;
            }

            bytes.append (data, count);
        }

        void appendRepeated (char c, size_t count)
        {
            const std::string padding (count, c);
            append (padding.data(), padding.size());
        }
    };
}

juce::String formatMessage (const juce::String& format,
                            const juce::String& a1, const juce::String& a2,
                            const juce::String& a3, const juce::String& a4)
{
    const std::string arguments[] = { a1.toStdString(), a2.toStdString(), a3.toStdString(), a4.toStdString() };
    const auto pattern = format.toStdString();
    size_t nextArgument = 0;
    Output out;

    for (size_t i = 0; i < pattern.size() && ! out.full;)
    {
        if (pattern[i] != '%')
        {
            auto end = pattern.find ('%', i);
            if (end == std::string::npos)
                end = pattern.size();

            out.append (pattern.data() + i, end - i);
            i = end;
            continue;
        }

        auto j = i + 1;

        if (j < pattern.size() && pattern[j] == '%')
        {
            out.append ("%", 1);
            i = j + 1;
            continue;
        }

        bool leftAlign = false, zeroPad = false;

        for (; j < pattern.size() && std::strchr ("-0+ #", pattern[j]) != nullptr; ++j)
        {
            leftAlign = leftAlign || pattern[j] == '-';
            zeroPad = zeroPad || pattern[j] == '0';
        }

        size_t width = 0;
        // The cap at each digit stops an overflow: "9999" runs 9, 99, 256, 256.
        for (; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j)
            width = juce::jmin ((size_t) resultCapacity, width * 10 + (size_t) (pattern[j] - '0'));

        // npos means no limit; a point without digits gives 0, so an empty text.
        size_t precision = std::string::npos;
        if (j < pattern.size() && pattern[j] == '.')
        {
            precision = 0;
            for (++j; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j)
                precision = juce::jmin ((size_t) resultCapacity, precision * 10 + (size_t) (pattern[j] - '0'));
        }

        // Length modifiers mean nothing for a string; skip them.
        while (j < pattern.size() && std::strchr ("hlLqjzt", pattern[j]) != nullptr)
            ++j;

        if (j >= pattern.size())
        {
            // A lone "%" at the end is copied as it stands.
            out.append (pattern.data() + i, pattern.size() - i);
            break;
        }

        // Conversions after the fourth get an empty string.
        const auto& argument = nextArgument < 4 ? arguments[nextArgument] : std::string();
        ++nextArgument;

        // For "%5.2s" and "abc", length is 2 and padding 3. Comparing first keeps the unsigned
        // subtraction from wrapping.
        const auto length = juce::jmin (argument.size(), precision);
        const auto padding = width > length ? width - length : 0;

        // Left alignment wins over the zero flag: "%-05s" pads with spaces.
        if (leftAlign)
        {
            out.append (argument.data(), length);
            out.appendRepeated (' ', padding);
        }
        else
        {
            out.appendRepeated (zeroPad ? '0' : ' ', padding);
            out.append (argument.data(), length);
        }

        // The conversion letter is passed over unread, so "%d" acts like "%s".
        i = j + 1;
    }

    return juce::String::fromUTF8 (out.bytes.data(), (int) out.bytes.size());
}
