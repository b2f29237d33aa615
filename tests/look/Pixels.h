/*
 * Reads back rendered images so that tests can compare them by exact value, by closeness or by
 * transparency. The pixel checks take x and y from the image's top-left corner and go through
 * JUCE's getPixelAt, which yields transparent black outside the image. A probe with wrong
 * coordinates therefore passes as transparent instead of failing loudly.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>
#include <cstdlib>

// Small helpers for pixel checks on images the tests render themselves.
namespace pixels
{
    constexpr juce::uint32 white = 0xffffffff;
    constexpr juce::uint32 black = 0xff000000;

    inline juce::uint32 at (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    // Within a few steps per channel: the rasteriser may leave a fully covered pixel one or two
    // steps short of the exact colour.
    inline bool near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        // With the default tolerance a channel of 252 still matches 255, but 251 does not. Alpha
        // is compared as well, so half-transparent white is not near white.
        const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        return close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed())
            && close (actual.getGreen(), expected.getGreen()) && close (actual.getBlue(), expected.getBlue());
    }

    inline bool isNear (const juce::Image& image, int x, int y, juce::uint32 expected)
    {
        return near (image.getPixelAt (x, y), juce::Colour (expected));
    }

    inline bool isTransparent (const juce::Image& image, int x, int y)
    {
        // Only alpha 0 counts; the faintest antialiased edge makes a pixel non-transparent.
        return image.getPixelAt (x, y).getAlpha() == 0;
    }

    inline bool allTransparent (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (! isTransparent (image, x, y))
                    return false;

        return true;
    }

    inline bool identical (const juce::Image& a, const juce::Image& b)
    {
        // Different sizes have to be ruled out first, as the loops run over a's size only and
        // would miss extra pixels in b.
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (at (a, x, y) != at (b, x, y))
                    return false;

        return true;
    }

    // Contrast ratio of two opaque colours as WCAG measures it: 1 (none) to 21 (black on white).
    inline double contrast (juce::Colour a, juce::Colour b)
    {
        // Alpha is not read, which is why both colours must be opaque.
        const auto luminance = [] (juce::Colour c)
        {
            const auto linear = [] (juce::uint8 channel)
            {
                const auto v = channel / 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
            };

            return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
        };

        const auto la = luminance (a), lb = luminance (b);
        // Taking the larger luminance as numerator makes the argument order irrelevant. White on
        // black gives 1.05 / 0.05 = 21, and the added 0.05 keeps black from causing a division by
        // zero.
        return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
    }

    inline juce::Image snapshot (juce::Component& component)
    {
        // Scale 1 makes one image pixel equal one component unit, so layout coordinates can be
        // used directly as probe positions.
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }
}
