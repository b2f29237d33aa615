#include "look/BtnLookAndFeel.h"

namespace
{
    constexpr float connectedInset = 0.1f;
    constexpr float freeInset = 1.25f;
    constexpr float bevelThickness = 2.5f;

    const juce::Colour lightEdgeColour (0xffffffff);
    const juce::Colour darkEdgeColour (0xff000000);

    constexpr float pi = juce::MathConstants<float>::pi;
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

    const auto cs = cornerSize >= 0.0f ? cornerSize : juce::jmin (w * 0.5f, h * 0.5f);

    const RoundedCorners corners { ! (flatOnLeft || flatOnTop),
                                   ! (flatOnRight || flatOnTop),
                                   ! (flatOnLeft || flatOnBottom),
                                   ! (flatOnRight || flatOnBottom) };

    const juce::PathStrokeType stroke (outline, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    g.setColour (backgroundColour);
    g.fillPath (createOutlinePath (x, y, w, h, cs, corners));

    g.setColour (isPressed ? darkEdgeColour : lightEdgeColour);
    g.strokePath (createLightEdgePath (x, y, w, h, cs, corners), stroke);

    g.setColour (isPressed ? lightEdgeColour : darkEdgeColour);
    g.strokePath (createShadowEdgePath (x, y, w, h, cs, corners), stroke);
}

//==============================================================================
juce::Path BtnLookAndFeel::createOutlinePath (float x, float y, float w, float h, float cs, RoundedCorners corners)
{
    juce::Path p;

    if (corners.topLeft)
    {
        p.startNewSubPath (x, y + cs);
        p.addCentredArc (x + cs, y + cs, cs, cs, 0.0f, pi * 1.5f, pi * 2.0f, false);
    }
    else
    {
        p.startNewSubPath (x, y);
    }

    if (corners.topRight)
    {
        p.lineTo (x + w - cs, y);
        p.addCentredArc (x + w - cs, y + cs, cs, cs, 0.0f, 0.0f, pi * 0.5f, false);
    }
    else
    {
        p.lineTo (x + w, y);
    }

    if (corners.bottomRight)
    {
        p.lineTo (x + w, y + h - cs);
        p.addCentredArc (x + w - cs, y + h - cs, cs, cs, 0.0f, pi * 0.5f, pi, false);
    }
    else
    {
        p.lineTo (x + w, y + h);
    }

    if (corners.bottomLeft)
    {
        p.lineTo (x + cs, y + h);
        p.addCentredArc (x + cs, y + h - cs, cs, cs, 0.0f, pi, pi * 1.5f, false);
    }
    else
    {
        p.lineTo (x, y + h);
    }

    p.closeSubPath();
    return p;
}

juce::Path BtnLookAndFeel::createLightEdgePath (float x, float y, float w, float h, float cs, RoundedCorners corners)
{
    juce::Path p;

    if (corners.bottomLeft)
    {
        p.startNewSubPath (x + cs, y + h);
        p.addCentredArc (x + cs, y + h - cs, cs, cs, 0.0f, pi, pi * 1.5f, false);
    }
    else
    {
        p.startNewSubPath (x, y + h);
    }

    if (corners.topLeft)
    {
        p.lineTo (x, y + cs);
        p.addCentredArc (x + cs, y + cs, cs, cs, 0.0f, pi * 1.5f, pi * 2.0f, false);
    }
    else
    {
        p.lineTo (x, y);
    }

    p.lineTo (corners.topRight ? x + w - cs : x + w, y);
    return p;
}

juce::Path BtnLookAndFeel::createShadowEdgePath (float x, float y, float w, float h, float cs, RoundedCorners corners)
{
    juce::Path p;

    if (corners.topRight)
    {
        p.startNewSubPath (x + w - cs, y);
        p.addCentredArc (x + w - cs, y + cs, cs, cs, 0.0f, 0.0f, pi * 0.5f, false);
    }
    else
    {
        p.startNewSubPath (x + w, y);
    }

    if (corners.bottomRight)
    {
        p.lineTo (x + w, y + h - cs);
        p.addCentredArc (x + w - cs, y + h - cs, cs, cs, 0.0f, pi * 0.5f, pi, false);
    }
    else
    {
        p.lineTo (x + w, y + h);
    }

    p.lineTo (corners.bottomLeft ? x + cs : x, y + h);
    return p;
}
