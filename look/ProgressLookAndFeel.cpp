/*
 * Paints the progress bar in three layers, the background, a gradient bar whose width follows the
 * progress and the text over both, keeping no state between paints.
 */
#include "look/ProgressLookAndFeel.h"

namespace
{
    constexpr int barInset = 2;

    const juce::Colour barTopColour (0xffa7a7a7);
    const juce::Colour barMiddleColour (0xff646464);
    const juce::Colour barBottomColour (0xff6c6c6c);
}

//==============================================================================
ProgressLookAndFeel::ProgressLookAndFeel() = default;
ProgressLookAndFeel::~ProgressLookAndFeel() = default;

void ProgressLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                                           double progress, const juce::String& textToShow)
{
    g.fillAll (progressBar.findColour (juce::ProgressBar::backgroundColourId, false));

    juce::ColourGradient gradient (barTopColour, (float) barInset, (float) barInset,
                                   barBottomColour, (float) barInset, (float) (height - 2 * barInset),
                                   false);
    // The darkest grey sits midway, so the bar darkens from its light top and lifts slightly
    // towards the bottom.
    gradient.addColour (0.5, barMiddleColour);

    // Progress outside 0..1 (the bar's "busy" value is -1) draws an empty or a full bar.
    const auto trackWidth = (double) juce::jmax (0, width - 2 * barInset);
    // With width 204 the track is 200: progress 0.25 gives 50, 1.5 is cut to 200 and -1 to 0. The
    // jmax above keeps the upper limit from going negative when the width is under 4.
    const auto barWidth = juce::jlimit (0.0, trackWidth, trackWidth * progress);

    g.setGradientFill (gradient);
    g.fillRect (juce::Rectangle<float> ((float) barInset, (float) barInset,
                                        (float) barWidth, (float) (height - 2 * barInset)));

    // Centred on the whole bar, not on the filled part, so the text stays put as progress grows.
    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont ((float) height * 0.8f);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
