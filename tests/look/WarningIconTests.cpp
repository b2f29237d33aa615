// The failure screens' warning icon as it is drawn at 100 %, 150 % and 200 % display scaling.

#include <gtest/gtest.h>
#include "look/WarningIcon.h"

namespace
{
    constexpr int side = 64;                        // the square the screen draws it into
    constexpr float gridWidth = 56.0f, gridHeight = 55.0f;   // the grid its shapes are laid out on

    // The outline's corners on that grid (see resources/make_warning_icon.py).
    const juce::Point<float> outline[] = { { 28.0f, 1.5f }, { 54.5f, 53.0f }, { 1.5f, 53.0f } };

    enum class Seen { clear, black, yellow };

    struct Sample
    {
        const char* label;
        juce::Point<float> at;      // on the grid
        Seen seen;
    };

    const Sample samples[] =
    {
        { "left of the top corner",    { 4.0f, 5.0f },   Seen::clear },
        { "right of the top corner",   { 52.0f, 5.0f },  Seen::clear },
        { "the outline at the bottom", { 28.0f, 52.0f }, Seen::black },
        { "the outline at the top",    { 28.0f, 4.0f },  Seen::black },
        { "the mark's bar",            { 28.0f, 25.0f }, Seen::black },
        { "the mark's dot",            { 28.0f, 45.5f }, Seen::black },
        { "the face left of the mark", { 20.0f, 42.0f }, Seen::yellow },
        { "the face right of it",      { 36.0f, 42.0f }, Seen::yellow },
    };

    Seen classify (juce::Colour c)
    {
        if (c.getAlpha() < 20)
            return Seen::clear;

        return c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 100 ? Seen::yellow : Seen::black;
    }

    juce::Image draw (float scale)
    {
        WarningIcon icon;
        icon.setSize (side, side);
        return icon.createComponentSnapshot (icon.getLocalBounds(), true, scale);
    }

    juce::Point<int> pixelOf (juce::Point<float> onGrid, float scale)
    {
        return { (int) (onGrid.x * side / gridWidth * scale), (int) (onGrid.y * side / gridHeight * scale) };
    }

    // Pixels neither clear nor solid, per pixel of the outline's length: about one for a sharp
    // edge, two and more for an image enlarged beyond its own pixels.
    double softEdgeWidth (const juce::Image& image, float scale)
    {
        int soft = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                soft += juce::isPositiveAndBelow (image.getPixelAt (x, y).getAlpha() - 26, 204) ? 1 : 0;

        double length = 0.0;

        for (int i = 0; i < 3; ++i)
        {
            const auto a = outline[i], b = outline[(i + 1) % 3];
            length += juce::Point<float> ((b.x - a.x) * side / gridWidth, (b.y - a.y) * side / gridHeight).getDistanceFromOrigin() * scale;
        }

        return soft / length;
    }
}

//==============================================================================
// Drawn from an image of 56 x 55 pixels the icon was enlarged at every scale and its edges were
// soft (a band 1.3 pixels wide at 100 %, 1.8 at 150 %, 2.6 at 200 %). From an image with twice
// the pixels of its square it is never enlarged: the band stays about one pixel wide.
TEST (WarningIcon, EdgesStaySharpAt100150And200Percent)
{
    for (const auto scale : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (juce::String (scale * 100.0f) + " %");
        const auto image = draw (scale);

        ASSERT_EQ (image.getWidth(), juce::roundToInt (side * scale));
        EXPECT_LT (softEdgeWidth (image, scale), 1.15);
    }
}

// The same sign at every scale: a clear background, the black outline and mark, the yellow face,
// where the shapes lie on its grid.
TEST (WarningIcon, ShowsTheSameSignAtEveryScale)
{
    for (const auto scale : { 1.0f, 1.5f, 2.0f })
    {
        const auto image = draw (scale);

        for (const auto& s : samples)
        {
            const auto p = pixelOf (s.at, scale);
            EXPECT_EQ (classify (image.getPixelAt (p.x, p.y)), s.seen) << s.label << " at " << scale * 100.0f << " %";
        }
    }
}

// Where the failure screens place it, (20, 15) of the window: at 150 % its top falls on half a
// pixel (22.5), and drawn from there every edge along a row spread over two rows (a band 1.3
// pixels wide). It is drawn from the nearest whole pixel instead.
TEST (WarningIcon, EdgesStaySharpWhereTheScreenPlacesIt)
{
    for (const auto scale : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (juce::String (scale * 100.0f) + " %");
        juce::Component window;
        WarningIcon icon;
        window.setSize (120, 100);
        window.addAndMakeVisible (icon);
        icon.setBounds (20, 15, side, side);

        EXPECT_LT (softEdgeWidth (window.createComponentSnapshot (window.getLocalBounds(), true, scale), scale), 1.15);
    }
}
