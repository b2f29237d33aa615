/*
 * Draws progress bars into a small transparent image and checks the pixels for fill width,
 * gradient, background and text. The tests pass the progress straight to the look's drawing
 * method, so the value bound to the ProgressBar plays no part in the result. Widths are measured
 * by telling the grey bar from a saturated blue background along the middle row.
 */
#include <gtest/gtest.h>
#include "look/ProgressLookAndFeel.h"
#include "tests/look/Pixels.h"

namespace
{
    constexpr int width = 44, height = 12;     // track: x 2 to 42, y 2 to 10
    const juce::Colour background (0xff0000ff);

    juce::Image drawBar (juce::ProgressBar& bar, double progress, const juce::String& text = {})
    {
        ProgressLookAndFeel look;
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        look.drawProgressBar (g, bar, width, height, progress, text);
        return image;
    }

    bool isBarGrey (juce::Colour c)
    {
        // Blue 0xff0000ff fails because its green and blue differ, and the floor of 0x60 keeps out
        // black and very dark greys.
        return c.isOpaque() && c.getRed() == c.getGreen() && c.getGreen() == c.getBlue() && c.getRed() >= 0x60;
    }

    // Number of grey bar pixels in the middle row, checking they run from x 2 without a gap.
    int barWidthInMiddleRow (const juce::Image& image)
    {
        int columns = 0;

        // Counting stops at the first pixel that is not grey, so a gap shortens the result. The
        // width test keeps a bar that overruns the track from being read past the image.
        while (2 + columns < width && isBarGrey (image.getPixelAt (2 + columns, height / 2)))
            ++columns;

        return columns;
    }

    // A ProgressBar keeps a reference to this value, so it must outlive the bars built on it.
    double progressValue = 0.0;
}

TEST (ProgressLookAndFeelBar, FillsTheInsetTrackInProportionLimitedToIt)
{
    struct Case
    {
        const char* label;
        double progress;
        int barWidth;
    };

    // The track is 40 pixels wide, so 0.25 fills 10 columns, x 2 to 11. Progress is limited to 0
    // to 1: 1.5 would give 60 but stays at 40, and negative values draw no bar.
    const Case cases[] =
    {
        { "busy value below zero",  -1.0,  0 },
        { "slightly below zero",    -0.25, 0 },
        { "zero",                    0.0,  0 },
        { "a quarter",               0.25, 10 },
        { "a half",                  0.5,  20 },
        { "all",                     1.0,  40 },
        { "above one",               1.5,  40 },
    };

    juce::ProgressBar bar (progressValue);
    bar.setColour (juce::ProgressBar::backgroundColourId, background);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto image = drawBar (bar, c.progress);

        EXPECT_EQ (barWidthInMiddleRow (image), c.barWidth);

        // Everything outside the bar is the background: the inset margins and the rest of the track.
        for (int x : { 0, 1, 2 + c.barWidth, width - 2, width - 1 })
        {
            if (x < 2 || x >= 2 + c.barWidth)
            {
                EXPECT_EQ (pixels::at (image, x, height / 2), background.getARGB()) << "x " << x;
            }
        }

        // Rows 0, 1, 10 and 11 lie above and below the track. With a full bar, column 22 runs
        // through it, so these probes also catch a bar that is too tall.
        for (int y : { 0, 1, height - 2, height - 1 })
            EXPECT_EQ (pixels::at (image, width / 2, y), background.getARGB()) << "y " << y;
    }
}

TEST (ProgressLookAndFeelBar, GradientIsLightAtTheTopAndDarkestInTheMiddle)
{
    juce::ProgressBar bar (progressValue);
    const auto image = drawBar (bar, 1.0);

    // The track covers rows 2 to 9, so these are its first row, one next to its centre and its
    // last. One channel is enough because the bar is grey.
    const auto top    = image.getPixelAt (20, 2).getRed();
    const auto middle = image.getPixelAt (20, 5).getRed();
    const auto bottom = image.getPixelAt (20, 9).getRed();

    EXPECT_GT (top, middle);
    EXPECT_GT (bottom, middle);
    EXPECT_GT (top, bottom);
}

TEST (ProgressLookAndFeelBar, BackgroundIsTheBarsOwnColourNotItsParents)
{
    juce::Component parent;
    parent.setColour (juce::ProgressBar::backgroundColourId, background);

    juce::ProgressBar bar (progressValue);
    // The child stays invisible, but colour lookup that follows parents would still reach the blue
    // set above.
    parent.addChildComponent (bar);

    const auto image = drawBar (bar, 0.0);
    EXPECT_NE (pixels::at (image, 0, 0), background.getARGB());
    // No colour was set on the bar itself, so false makes findColour fall back to its look and
    // feel's colour rather than the parent's.
    EXPECT_EQ (pixels::at (image, 0, 0), bar.findColour (juce::ProgressBar::backgroundColourId, false).getARGB());
}

TEST (ProgressLookAndFeelBar, TextIsWhiteAndOnlyDrawnWhenThereIsSome)
{
    juce::ProgressBar bar (progressValue);
    bar.setColour (juce::ProgressBar::backgroundColourId, background);

    const auto countWhite = [] (const juce::Image& image)
    {
        int count = 0;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                count += pixels::at (image, x, y) == 0xffffffff ? 1 : 0;

        return count;
    };

    // No text must mean no pure white at all, which shows that the gradient adds none and that the
    // white counted below comes from the text.
    EXPECT_EQ (countWhite (drawBar (bar, 0.5, {})), 0);
    EXPECT_GT (countWhite (drawBar (bar, 0.5, "50%")), 0);
}
