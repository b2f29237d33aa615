#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The update progress bar: a fixed grey gradient bar inset 2 pixels over the bar's own
    background colour, with the progress text in white. No moving or indeterminate pattern.
*/
class ProgressLookAndFeel final : public juce::LookAndFeel_V2
{
public:
    ProgressLookAndFeel();
    ~ProgressLookAndFeel() override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLookAndFeel)
};
