#include "look/UpdateProgressBar.h"

namespace
{
    // The value a screen reader reads: the percentage the bar shows, read-only. JUCE's bar eases
    // what it draws towards the progress (at most 8 % per 100 ms); this reads where it is going,
    // which is what it shows once it has got there.
    class PercentValue final : public juce::AccessibilityValueInterface
    {
    public:
        explicit PercentValue (const double& progressToRead) : progress (progressToRead) {}

        bool isReadOnly() const override                        { return true; }
        double getCurrentValue() const override                 { return juce::jmax (0, UpdateProgressBar::percentShown (progress)); }
        juce::String getCurrentValueAsString() const override   { return UpdateProgressBar::percentText (progress); }
        void setValue (double) override                         {}
        void setValueAsString (const juce::String&) override    {}
        AccessibleValueRange getRange() const override          { return { { 0.0, 100.0 }, 1.0 }; }

    private:
        const double& progress;
    };
}

//==============================================================================
UpdateProgressBar::UpdateProgressBar (double& progressToShow)
    : juce::ProgressBar (progressToShow), progress (progressToShow)
{
}

UpdateProgressBar::~UpdateProgressBar() = default;

int UpdateProgressBar::percentShown (double value) noexcept
{
    // juce::ProgressBar::paint writes roundToInt (value * 100) followed by '%', for 0 to 1 only.
    // It hands that text to nobody, so it is worked out again here; the accessibility tests
    // compare the two.
    if (value < 0.0 || value > 1.0)
        return -1;

    return juce::roundToInt (value * 100.0);
}

juce::String UpdateProgressBar::percentText (double value)
{
    const auto percent = percentShown (value);
    return percent < 0 ? juce::String() : juce::String (percent) + "%";
}

std::unique_ptr<juce::AccessibilityHandler> UpdateProgressBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                         juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<PercentValue> (progress) });
}
