#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The failure screens' warning sign: the embedded icon drawn scaled into the component's
    bounds, and given to screen readers as an image whose name is the component's title. The
    mouse passes through to the parent.
*/
class WarningIcon final : public juce::Component
{
public:
    WarningIcon();
    ~WarningIcon() override;

    void paint (juce::Graphics&) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WarningIcon)
};
