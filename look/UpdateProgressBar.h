#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The update's progress bar: JUCE's bar, given to screen readers under the component's title
    with the percentage it shows as its value ("7%", 7 out of 0 to 100) rather than the raw
    fraction JUCE's own handler gives.
*/
class UpdateProgressBar final : public juce::ProgressBar
{
public:
    /** Shows `progressToShow` (0 to 1), which must outlive the bar, as juce::ProgressBar does. */
    explicit UpdateProgressBar (double& progressToShow);
    ~UpdateProgressBar() override;

    /** The whole percentage the bar writes on itself for a progress value: rounded to the
        nearest whole number, and none outside 0 to 1 (-1 then).
    */
    static int percentShown (double progress) noexcept;

    /** That percentage as the bar writes it, "7%"; empty outside 0 to 1. */
    static juce::String percentText (double progress);

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    double& progress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateProgressBar)
};
