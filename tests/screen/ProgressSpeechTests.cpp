// The progress a screen reader hears: at most once per 10 %, never the tenth its screen appeared
// in, never again while the bar stands still or goes back.

#include <gtest/gtest.h>

#include "screen/ProgressSpeech.h"

#include <vector>

TEST (ProgressSpeech, TellsEachNewTenthOnceAndNothingElse)
{
    struct Row
    {
        const char* label;
        int shownAtStart;
        std::vector<int> shown;         // percentages the bar shows, one after the other
        std::vector<int> told;          // those told
    };

    const Row rows[] =
    {
        { "every percent from 0",         0,  { 1, 5, 9, 10, 11, 19, 20, 21, 35, 99, 100 },   { 10, 20, 35, 99, 100 } },
        { "a jump over several tenths",   0,  { 3, 47, 48, 52 },                             { 47, 52 } },
        { "standing still",               0,  { 12, 12, 12, 12 },                            { 12 } },
        { "going back and forth",         0,  { 25, 19, 25, 29, 30 },                        { 25, 30 } },
        { "a screen that appears at 40",  40, { 41, 49, 50 },                                { 50 } },
        { "no percentage shown",          -1, { -1, -1, 5, 10 },                             { 10 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        ProgressSpeech speech;
        speech.restart (row.shownAtStart);

        std::vector<int> told;

        for (auto percent : row.shown)
            if (speech.shouldTell (percent))
                told.push_back (percent);

        EXPECT_EQ (told, row.told);
    }
}
