#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small helpers for pixel checks on images the tests render themselves.
namespace pixels
{
    inline juce::uint32 at (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    inline bool isTransparent (const juce::Image& image, int x, int y)
    {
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
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (at (a, x, y) != at (b, x, y))
                    return false;

        return true;
    }

    inline juce::Image snapshot (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }
}
