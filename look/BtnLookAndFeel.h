#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The face of a RididButton: a flat fill in the button colour with a two-tone bevel, light at
    the left and top and dark at the right and bottom, swapped while the button is down. There is
    no hover state. Each RididButton makes one for itself.
*/
class BtnLookAndFeel final : public juce::LookAndFeel_V2
{
public:
    BtnLookAndFeel();
    ~BtnLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void drawBevelBox (juce::Graphics&, float x, float y, float w, float h,
                       const juce::Colour& backgroundColour, float outline, float cornerSize,
                       bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                       bool isPressed);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BtnLookAndFeel)
};
