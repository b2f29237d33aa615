/*
 * Draws a button face in three layers: a filled outline, a stroke along the left and top, then one
 * along the right and bottom. drawButtonBackground turns the button's connected edges into insets
 * and flat sides, and drawBevelBox turns those into a box and a choice of rounded corners. The
 * three paths are built from the same corner helpers, so the strokes follow the edge of the fill.
 */
#include "look/BtnLookAndFeel.h"

namespace
{
    // The bevel stroke is centred on the outline, so half of its 2.5 lies outside the face. The
    // free inset of 1.25 just holds that half, while a connected edge, inset by 0.1, lets 1.15 of
    // it fall beyond the button's bounds.
    constexpr float connectedInset = 0.1f;
    constexpr float freeInset = 1.25f;
    constexpr float bevelThickness = 2.5f;

    const juce::Colour lightEdgeColour (0xffffffff);
    const juce::Colour darkEdgeColour (0xff000000);

    constexpr float pi = juce::MathConstants<float>::pi;

    //==============================================================================
    enum class Corner { topLeft, topRight, bottomRight, bottomLeft };

    // The face's box and its corners' radius.
    struct Box
    {
        float x, y, w, h, cs;
    };

    // Where the outline, going clockwise, reaches a corner: the start of its quarter arc when the
    // corner is rounded, the corner itself when it is square.
    juce::Point<float> cornerStart (const Box& b, Corner corner, bool rounded)
    {
        // With x and y 1.25, w 97.5, h 27.5 and cs 13.75, the rounded top-left start is (1.25, 15)
        // and the top-right one (85, 1.25).
        switch (corner)
        {
            case Corner::topLeft:     return rounded ? juce::Point<float> (b.x, b.y + b.cs)             : juce::Point<float> (b.x, b.y);
            case Corner::topRight:    return rounded ? juce::Point<float> (b.x + b.w - b.cs, b.y)       : juce::Point<float> (b.x + b.w, b.y);
            case Corner::bottomRight: return rounded ? juce::Point<float> (b.x + b.w, b.y + b.h - b.cs) : juce::Point<float> (b.x + b.w, b.y + b.h);
            case Corner::bottomLeft:  return rounded ? juce::Point<float> (b.x + b.cs, b.y + b.h)       : juce::Point<float> (b.x, b.y + b.h);
        }

        return {};
    }

    // Takes the path round a corner clockwise: to its start (beginning the path there when
    // `begins`), then along its quarter arc when it is rounded.
    void addCorner (juce::Path& p, const Box& b, Corner corner, bool rounded, bool begins)
    {
        const auto start = cornerStart (b, corner, rounded);

        if (begins)
            p.startNewSubPath (start);
        else
            p.lineTo (start);

        if (! rounded)
            return;

        // JUCE measures arc angles clockwise from twelve o'clock, so the top-left arc runs from
        // nine o'clock (1.5 pi) to twelve (2 pi). Each arc begins at the start point just reached,
        // and the final false continues the sub-path instead of opening a new one.
        switch (corner)
        {
            case Corner::topLeft:     p.addCentredArc (b.x + b.cs, b.y + b.cs, b.cs, b.cs, 0.0f, pi * 1.5f, pi * 2.0f, false); break;
            case Corner::topRight:    p.addCentredArc (b.x + b.w - b.cs, b.y + b.cs, b.cs, b.cs, 0.0f, 0.0f, pi * 0.5f, false); break;
            case Corner::bottomRight: p.addCentredArc (b.x + b.w - b.cs, b.y + b.h - b.cs, b.cs, b.cs, 0.0f, pi * 0.5f, pi, false); break;
            case Corner::bottomLeft:  p.addCentredArc (b.x + b.cs, b.y + b.h - b.cs, b.cs, b.cs, 0.0f, pi, pi * 1.5f, false); break;
        }
    }

    struct RoundedCorners
    {
        // drawBevelBox fills these by position, so the order matters: bottomLeft comes before
        // bottomRight, unlike in Corner.
        bool topLeft, topRight, bottomLeft, bottomRight;
    };

    // The whole face, to be filled.
    juce::Path createOutlinePath (const Box& b, RoundedCorners corners)
    {
        juce::Path p;
        addCorner (p, b, Corner::topLeft, corners.topLeft, true);
        addCorner (p, b, Corner::topRight, corners.topRight, false);
        addCorner (p, b, Corner::bottomRight, corners.bottomRight, false);
        addCorner (p, b, Corner::bottomLeft, corners.bottomLeft, false);
        p.closeSubPath();
        return p;
    }

    // The left and top edges, from the bottom-left corner round to the top-right one.
    juce::Path createLightEdgePath (const Box& b, RoundedCorners corners)
    {
        juce::Path p;
        addCorner (p, b, Corner::bottomLeft, corners.bottomLeft, true);
        addCorner (p, b, Corner::topLeft, corners.topLeft, false);
        // Stops where the top-right corner starts: that corner's arc belongs to the shadow edge,
        // as the bottom-left one belongs to this path.
        p.lineTo (cornerStart (b, Corner::topRight, corners.topRight));
        return p;
    }

    // The right and bottom edges, from the top-right corner round to the bottom-left one.
    juce::Path createShadowEdgePath (const Box& b, RoundedCorners corners)
    {
        juce::Path p;
        addCorner (p, b, Corner::topRight, corners.topRight, true);
        addCorner (p, b, Corner::bottomRight, corners.bottomRight, false);
        p.lineTo (cornerStart (b, Corner::bottomLeft, corners.bottomLeft));
        return p;
    }
}

//==============================================================================
BtnLookAndFeel::BtnLookAndFeel() = default;
BtnLookAndFeel::~BtnLookAndFeel() = default;

void BtnLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                           bool /*shouldDrawButtonAsHighlighted*/, bool shouldDrawButtonAsDown)
{
    const auto leftInset   = button.isConnectedOnLeft()   ? connectedInset : freeInset;
    const auto rightInset  = button.isConnectedOnRight()  ? connectedInset : freeInset;
    const auto topInset    = button.isConnectedOnTop()    ? connectedInset : freeInset;
    const auto bottomInset = button.isConnectedOnBottom() ? connectedInset : freeInset;

    // A 100 by 30 button with no connected edge gets a face of 97.5 by 27.5 at (1.25, 1.25). The
    // corner size of -1 leaves the radius to drawBevelBox.
    drawBevelBox (g,
                  leftInset,
                  topInset,
                  (float) button.getWidth() - leftInset - rightInset,
                  (float) button.getHeight() - topInset - bottomInset,
                  backgroundColour, bevelThickness, -1.0f,
                  button.isConnectedOnLeft(), button.isConnectedOnRight(),
                  button.isConnectedOnTop(), button.isConnectedOnBottom(),
                  shouldDrawButtonAsDown);
}

//==============================================================================
void BtnLookAndFeel::drawBevelBox (juce::Graphics& g, float x, float y, float w, float h,
                                   const juce::Colour& backgroundColour, float outline, float cornerSize,
                                   bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                                   bool isPressed)
{
    // Too small to hold the bevel: draw no face at all rather than a smudge.
    if (w <= outline || h <= outline)
        return;

    // A negative corner size means half the shorter side, the largest radius that fits: 97.5 by
    // 27.5 gives 13.75, and so semicircular ends.
    const Box box { x, y, w, h, cornerSize >= 0.0f ? cornerSize : juce::jmin (w * 0.5f, h * 0.5f) };

    // A corner is rounded only when both sides that meet there are free; one connected side
    // squares both of its corners.
    const RoundedCorners corners { ! (flatOnLeft || flatOnTop),
                                   ! (flatOnRight || flatOnTop),
                                   ! (flatOnLeft || flatOnBottom),
                                   ! (flatOnRight || flatOnBottom) };

    // Mitred joints keep square corners sharp, and butt ends stop each stroke at the point where
    // the other begins.
    const juce::PathStrokeType stroke (outline, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    g.setColour (backgroundColour);
    g.fillPath (createOutlinePath (box, corners));

    g.setColour (isPressed ? darkEdgeColour : lightEdgeColour);
    g.strokePath (createLightEdgePath (box, corners), stroke);

    // Stroked last, so it covers the light edge where the two overlap at a square corner.
    g.setColour (isPressed ? lightEdgeColour : darkEdgeColour);
    g.strokePath (createShadowEdgePath (box, corners), stroke);
}
