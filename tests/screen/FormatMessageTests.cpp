/*
 * Checks formatMessage, which fills a printf-style format from up to four string arguments. A
 * table of short cases covers padding, precision, percent signs and absent arguments, and one loop
 * runs it with the last two arguments empty. Separate tests cover argument order and the 255-byte
 * limit on the UTF-8 result, including where a multi-byte character may be cut.
 */
#include <gtest/gtest.h>
#include "screen/FormatMessage.h"

namespace
{
    struct FormatCase
    {
        const char* label;
        const char* format;
        const char* a1;
        const char* a2;
        const char* expected;
    };

    // Zero padding of %s is pinned here because the C standard leaves it undefined. The width is a
    // minimum: "%04s" adds one zero to "E36" but leaves "E05A" whole.
    const FormatCase formatCases[] =
    {
        { "error code padded with zeros",   "%04s",                             "E36", "",   "0E36" },
        { "error code already four long",   "%04s",                             "E05A", "",  "E05A" },
        { "minor version padded",           "%02s",                             "5",   "",   "05" },
        { "minor version already two long", "%02s",                             "10",  "",   "10" },
        { "version pair",                   "%s.%02s",                          "1",   "5",  "1.05" },
        { "version line",                   "Current Version: Ver. %s.%02s",    "1",   "02", "Current Version: Ver. 1.02" },
        { "product in a sentence",          "Your %s is not connected.",        "KELDAR BRIMO", "", "Your KELDAR BRIMO is not connected." },
        { "space padding without zero",     "[%4s]",                            "ab",  "",   "[  ab]" },
        { "left aligned pads with spaces",  "[%-04s]",                          "ab",  "",   "[ab  ]" },
        { "precision cuts the argument",    "[%.2s]",                           "abcd", "",  "[ab]" },
        { "percent sign",                   "100%% of %s",                      "it",  "",   "100% of it" },
        { "missing arguments are empty",    "%s-%s-%s-%s-%s",                   "a",   "b",  "a-b---" },
        { "no placeholders",                "Update Start",                     "x",   "y",  "Update Start" },
        { "lone percent at the end",        "50%",                              "",    "",   "50%" },
        { "empty argument padded",          "%03s",                             "",    "",   "000" },
    };
}

TEST (FormatMessage, FillsPlaceholdersByPrintfRulesWithZeroPaddedStrings)
{
    for (const auto& c : formatCases)
    {
        SCOPED_TRACE (c.label);
        // With five placeholders, the third and fourth take these empty strings and the fifth has
        // no argument at all, hence "a-b---".
        EXPECT_EQ (formatMessage (c.format, c.a1, c.a2, "", ""), juce::String (c.expected));
    }
}

TEST (FormatMessage, TakesArgumentsInOrderIncludingTheFourth)
{
    // Four different digits make a swapped or dropped argument visible.
    EXPECT_EQ (formatMessage ("%s%s%s%s", "1", "2", "3", "4"), juce::String ("1234"));
}

TEST (FormatMessage, NeverGoesPastTheBuffer)
{
    const auto longArgument = juce::String::repeatedString ("x", 400);

    // getNumBytesAsUTF8 leaves out the terminator, so all 255 bytes are text.
    EXPECT_EQ (formatMessage ("%s", longArgument, {}, {}, {}).getNumBytesAsUTF8(), (size_t) 255);
    EXPECT_EQ (formatMessage ("%0300s", "1", {}, {}, {}).getNumBytesAsUTF8(), (size_t) 255);
    // The padding comes first: 299 zeros would precede the "1", so the cut loses the argument
    // itself.
    EXPECT_EQ (formatMessage ("%0300s", "1", {}, {}, {}).getLastCharacter(), (juce::juce_wchar) '0');
    // Literal text counts towards the limit too.
    EXPECT_EQ (formatMessage (longArgument + "%s", "tail", {}, {}, {}), longArgument.substring (0, 255));
}

TEST (FormatMessage, CutsOnlyAtACharacterBoundary)
{
    // 254 single-byte characters leave one byte: not enough for a two-byte character.
    const auto prefix = juce::String::repeatedString ("a", 254);
    // The "z" would fit the free byte, so its absence shows that output stops at the first
    // character that does not fit.
    const auto result = formatMessage ("%s%s", prefix, juce::String::fromUTF8 ("\xc3\xa9z"), {}, {});

    EXPECT_EQ (result, prefix);
}
