/*
 * Turns a scene file into lines of keyword, words and rest, and single words into numbers. read
 * collects one line at a time, character by character, and passes it to parseLine, which leaves
 * out blank lines and comments; parseNumber is for callers that want a word as a number. Failures
 * come back as empty results: an unreadable file gives no lines and a bad word no number.
 */
#include "simulator/ScenarioFile.h"
#include "simulator/CFile.h"

#include <cstdio>
#include <limits>
#include <memory>

namespace
{
    bool isBlank (char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    }

    std::string trimmed (const std::string& text)
    {
        std::size_t start = 0, end = text.size();

        while (start < end && isBlank (text[start]))
            ++start;

        while (end > start && isBlank (text[end - 1]))
            --end;

        return text.substr (start, end - start);
    }

    // Uses base as the mark for no digit, so one comparison turns down both foreign characters and
    // digits too large for the base: 'a' gives 10, which fails in base 10 but passes in base 16.
    int digitValue (char c, int base)
    {
        int value = base;

        if (c >= '0' && c <= '9')        value = c - '0';
        else if (c >= 'a' && c <= 'f')   value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')   value = c - 'A' + 10;

        return value < base ? value : -1;
    }
}

std::optional<ScenarioFile::Line> ScenarioFile::parseLine (const std::string& text)
{
    const auto content = trimmed (text);

    if (content.empty() || content[0] == '#')
        return {};

    Line line;
    std::size_t position = 0;

    while (position < content.size())
    {
        while (position < content.size() && isBlank (content[position]))
            ++position;

        const auto start = position;

        while (position < content.size() && ! isBlank (content[position]))
            ++position;

        if (position > start)
            line.words.push_back (content.substr (start, position - start));
    }

    line.keyword = line.words.front();
    line.words.erase (line.words.begin());
    // Cut from the content rather than joined from the words, so runs of blanks inside a path stay
    // as written.
    line.rest = trimmed (content.substr (line.keyword.size()));
    return line;
}

std::optional<std::int64_t> ScenarioFile::parseNumber (const std::string& word)
{
    std::size_t position = 0;
    const bool negative = ! word.empty() && word[0] == '-';

    if (negative)
        ++position;

    int base = 10;

    if (word.size() > position + 1 && word[position] == '0' && (word[position + 1] == 'x' || word[position + 1] == 'X'))
    {
        base = 16;
        position += 2;
    }

    if (position >= word.size())
        return {};

    // Accumulated as a magnitude so that the most negative value still fits.
    const std::uint64_t limit = negative ? std::uint64_t (std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t (std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;

    for (; position < word.size(); ++position)
    {
        const auto digit = digitValue (word[position], base);

        // Tests before multiplying, so the magnitude can't pass the limit or wrap. For a positive
        // word the limit ends in 7: after 922337203685477580 a 7 is accepted and an 8 turned down.
        if (digit < 0 || magnitude > (limit - (std::uint64_t) digit) / (std::uint64_t) base)
            return {};

        magnitude = magnitude * (std::uint64_t) base + (std::uint64_t) digit;
    }

    // Negating a magnitude of 2^63 as a signed number would overflow, so the lowest value is
    // returned by name.
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t) magnitude;

    return (std::int64_t) magnitude;
}

std::vector<ScenarioFile::Line> ScenarioFile::read (const std::string& path)
{
    std::vector<Line> lines;
    CFile file (std::fopen (path.c_str(), "rb"));

    if (file == nullptr)
        return lines;

    std::string text;
    bool tooLong = false, unreadable = false;

    const auto finishLine = [&]
    {
        if (! tooLong && ! unreadable)
            if (auto line = parseLine (text))
                lines.push_back (std::move (*line));

        text.clear();
        tooLong = unreadable = false;
    };

    int count = 0, c = 0;

    while (count < maxLines && (c = std::fgetc (file.get())) != EOF)
    {
        if (c == '\n')
        {
            finishLine();
            ++count;
            continue;
        }

        // A line too long to be a setting, or one holding a zero byte, is skipped whole.
        tooLong = tooLong || text.size() >= (std::size_t) maxLineLength;
        unreadable = unreadable || c == 0;

        if (! tooLong)
            text.push_back ((char) c);
    }

    // The last line may lack a newline; when the file does end in one, the text is empty and
    // parseLine gives nothing.
    if (count < maxLines)
        finishLine();

    return lines;
}
