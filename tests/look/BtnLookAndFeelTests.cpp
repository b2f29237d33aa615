#include <gtest/gtest.h>
#include "look/BtnLookAndFeel.h"
#include "tests/look/Pixels.h"

namespace
{
    constexpr juce::uint32 face  = 0xff3366cc;

    // Draws only the face and bevel of a button of the given size and connected edges.
    juce::Image drawBackground (int width, int height, int connectedEdges, bool down)
    {
        BtnLookAndFeel look;
        juce::TextButton button;
        button.setSize (width, height);
        button.setConnectedEdges (connectedEdges);

        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, juce::Colour (face), false, down);
        return image;
    }

    constexpr int allEdges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                           | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom;
}

//==============================================================================
// A 40 x 20 button connected on every edge: face (0.1, 0.1, 39.8, 19.8), bevel 2.5 wide centred
// on the face's edges, so the outermost pixel row or column of each side is covered entirely.
TEST (BtnLookAndFeelBevel, LightEdgeAtLeftAndTopDarkAtRightAndBottomSwappedWhilePressed)
{
    struct Probe
    {
        const char* label;
        int x, y;
        juce::uint32 released, pressed;
    };

    const Probe probes[] =
    {
        { "left edge",      0,  10, pixels::white, pixels::black },
        { "top edge",       20, 0,  pixels::white, pixels::black },
        { "top-left",       0,  0,  pixels::white, pixels::black },
        { "right edge",     39, 10, pixels::black, pixels::white },
        { "bottom edge",    20, 19, pixels::black, pixels::white },
        { "bottom-right",   39, 19, pixels::black, pixels::white },
        { "face centre",    20, 10, face,          face },
        { "face by left",   2,  10, face,          face },
        { "face by right",  37, 10, face,          face },
        { "face by top",    20, 2,  face,          face },
        { "face by bottom", 20, 17, face,          face },
    };

    const auto released = drawBackground (40, 20, allEdges, false);
    const auto pressed  = drawBackground (40, 20, allEdges, true);

    for (const auto& p : probes)
    {
        SCOPED_TRACE (p.label);
        EXPECT_TRUE (pixels::isNear (released, p.x, p.y, p.released)) << std::hex << pixels::at (released, p.x, p.y);
        EXPECT_TRUE (pixels::isNear (pressed, p.x, p.y, p.pressed)) << std::hex << pixels::at (pressed, p.x, p.y);
    }
}

TEST (BtnLookAndFeelBevel, FreeEdgesAreInsetAndRoundTheirCorners)
{
    // Not connected anywhere: insets 1.25 and corner radius half the smaller side.
    const auto image = drawBackground (40, 20, 0, false);

    EXPECT_TRUE (pixels::isTransparent (image, 0, 0));
    EXPECT_TRUE (pixels::isTransparent (image, 39, 0));
    EXPECT_TRUE (pixels::isTransparent (image, 0, 19));
    EXPECT_TRUE (pixels::isTransparent (image, 39, 19));
    EXPECT_EQ (pixels::at (image, 20, 10), face);

    // The bevel lies on the inset edge, so the flat top is white well inside the corners.
    EXPECT_TRUE (pixels::isNear (image, 20, 1, pixels::white));
    EXPECT_TRUE (pixels::isNear (image, 20, 18, pixels::black));
}

TEST (BtnLookAndFeelBevel, ACornerIsRoundedOnlyWhenNeitherOfItsEdgesIsConnected)
{
    // Connected on the left only: the two left corners are square, the right ones round.
    const auto image = drawBackground (40, 20, juce::Button::ConnectedOnLeft, false);

    EXPECT_FALSE (pixels::isTransparent (image, 0, 1));
    EXPECT_FALSE (pixels::isTransparent (image, 0, 18));
    EXPECT_TRUE (pixels::isTransparent (image, 39, 0));
    EXPECT_TRUE (pixels::isTransparent (image, 39, 19));
}

TEST (BtnLookAndFeelBevel, NothingIsDrawnWhenTheInsetWidthOrHeightIsAtMostTheBevel)
{
    struct Case
    {
        const char* label;
        int width, height;
        bool drawn;
    };

    // Free edges: inset size = size - 2.5, so 5 gives exactly 2.5.
    const Case cases[] =
    {
        { "inset width 2.5",   5,  20, false },
        { "inset width 3.5",   6,  20, true },
        { "inset height 2.5",  40, 5,  false },
        { "inset height 3.5",  40, 6,  true },
        { "both tiny",         3,  3,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (! pixels::allTransparent (drawBackground (c.width, c.height, 0, false)), c.drawn);
    }
}

TEST (BtnLookAndFeelBevel, MouseOverChangesNothing)
{
    BtnLookAndFeel look;
    juce::TextButton button;
    button.setSize (30, 16);

    juce::Image plain (juce::Image::ARGB, 30, 16, true), over (juce::Image::ARGB, 30, 16, true);

    {
        juce::Graphics g (plain);
        look.drawButtonBackground (g, button, juce::Colour (face), false, false);
    }
    {
        juce::Graphics g (over);
        look.drawButtonBackground (g, button, juce::Colour (face), true, false);
    }

    EXPECT_TRUE (pixels::identical (plain, over));
}
