// The update's progress bar: the percentage it shows, as its text and as the value a screen
// reader reads.

#include <gtest/gtest.h>
#include "look/UpdateProgressBar.h"
#include "tests/support/MessagePump.h"

namespace
{
    // The text the bar paints on itself, caught at its look.
    struct PaintedText final : public juce::LookAndFeel_V2
    {
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double, const juce::String& textToShow) override
        {
            text = textToShow;
        }

        juce::String text;
    };

    struct Row
    {
        double progress;
        int percent;
        const char* text;
    };

    const Row rows[] =
    {
        { 0.0, 0, "0%" }, { 0.0666646, 7, "7%" }, { 0.126, 13, "13%" }, { 0.994, 99, "99%" }, { 0.995, 100, "100%" },
        { 1.0, 100, "100%" }, { -1.0, -1, "" }, { 1.5, -1, "" },
    };
}

TEST (UpdateProgressBar, PercentShownIsTheWholePercentageOrNoneOutside0To1)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.progress);
        EXPECT_EQ (UpdateProgressBar::percentShown (row.progress), row.percent);
        EXPECT_EQ (UpdateProgressBar::percentText (row.progress), juce::String (row.text));
    }
}

// JUCE's bar writes its own text: the one a screen reader reads must be the same, for every value
// the bar can show (its value comes from the progress when it is made, and on each of its timer's
// ticks while it is visible).
TEST (UpdateProgressBar, PercentTextIsWhatTheBarPaints)
{
    const auto painted = [] (UpdateProgressBar& bar)
    {
        PaintedText look;
        bar.setLookAndFeel (&look);
        bar.createComponentSnapshot (bar.getLocalBounds());
        bar.setLookAndFeel (nullptr);
        return look.text;
    };

    for (int step = 0; step <= 1000; ++step)
    {
        double progress = step / 1000.0;
        UpdateProgressBar bar (progress);
        bar.setSize (100, 20);

        ASSERT_EQ (UpdateProgressBar::percentText (progress), painted (bar)) << "progress " << progress;
    }

    // Outside 0 to 1 (JUCE's "busy" value is -1), once a tick has taken the value in.
    for (const auto outside : { -1.0, 1.5 })
    {
        double progress = 0.5;
        UpdateProgressBar bar (progress);
        bar.setSize (100, 20);
        bar.setVisible (true);
        progress = outside;

        EXPECT_TRUE (testing_support::pumpUntil ([&] { return painted (bar) != "50%"; }, 2000)) << "the bar never took " << outside << " in";
        EXPECT_EQ (UpdateProgressBar::percentText (progress), painted (bar)) << "progress " << progress;
    }
}
