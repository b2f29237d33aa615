#pragma once

#include <juce_core/juce_core.h>

// printf-style formatting of a message text with four text arguments. Every conversion takes the
// next argument as a string ("%s" with optional flags, width and precision); a "0" flag pads the
// string on the left with "0" characters, so "%02s" of "5" gives "05". The format is only ever
// read, never handed to the C library, and the result is at most 255 UTF-8 bytes, cut at a
// character boundary when it would be longer.
juce::String formatMessage (const juce::String& format,
                            const juce::String& a1, const juce::String& a2,
                            const juce::String& a3, const juce::String& a4);
