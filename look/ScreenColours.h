#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
// The colours of the window and what the screen puts in it, each written here only.
namespace ScreenColours
{
    // The window, the message area behind the text, and the buttons' faces.
    inline const juce::Colour face { 0xffeaeaea };

    inline const juce::Colour messageText { 0xff000000 };

    // Behind the progress bar: pink from the first section on when the update began with it,
    // dark otherwise.
    inline const juce::Colour barFromFirstSection { 0xfffa32c8 };
    inline const juce::Colour barFromLaterSection { 0xff080808 };
}
