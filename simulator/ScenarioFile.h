#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The scene the demo and outside tests set through the DIZEZUVERUDODO_SCENARIO file: one setting
// per line, a keyword and its words separated by blanks, `#` starting a comment line, e.g.
//
//     device 1 0x25
//     firmware-version 0x0102
//     record /tmp/written.txt
//
// Some settings are events in time rather than a scene: "arrive-after-ms 1500 1 0x25" plugs a
// device in that long after HID_Start, "remove-after-ms 800 1" unplugs one, and the device
// model's "fault 1 1 remove-after-ms 1000" unplugs it a second after answering its first version
// query ("fault 5 2 remove" at the second block status query, instead of answering it).
//
// This class only splits the file into lines and words; the library decides what they mean, so a
// device model can take keywords of its own. The file is read defensively: it is outside input.
class ScenarioFile final
{
public:
    struct Line
    {
        std::string keyword;
        std::vector<std::string> words;     // after the keyword
        std::string rest;                   // everything after the keyword, trimmed (for paths)
    };

    // Lines longer than this are skipped whole, and reading stops after maxLines lines.
    static constexpr int maxLineLength = 1024;
    static constexpr int maxLines = 10000;

    // The setting lines of the file, comments and blank lines left out; none if it cannot be read.
    static std::vector<Line> read (const std::string& path);

    // Splits one line; nothing for a blank or comment line.
    static std::optional<Line> parseLine (const std::string& text);

    // A decimal number (optionally negative) or a hexadecimal one written 0x...; nothing when the
    // word is anything else or does not fit in 64 bits.
    static std::optional<std::int64_t> parseNumber (const std::string& word);
};
