#include "look/WarningIcon.h"
#include "resources/BinaryData.h"

WarningIcon::WarningIcon()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

WarningIcon::~WarningIcon() = default;

void WarningIcon::paint (juce::Graphics& g)
{
    const auto icon = juce::ImageCache::getFromMemory (BinaryData::warningIcon_png, BinaryData::warningIcon_pngSize);
    g.drawImage (icon, 0, 0, getWidth(), getHeight(), 0, 0, icon.getWidth(), icon.getHeight(), false);
}

std::unique_ptr<juce::AccessibilityHandler> WarningIcon::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::image);
}
