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

    // From the nearest whole pixel of the display: at 150 % the screen's place for the icon falls
    // on half a pixel, and drawn from there each edge along a row or a column spreads over two.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto origin = getTopLevelComponent()->getLocalPoint (this, juce::Point<float>()) * scale;
    const juce::Point<float> toWholePixel ((std::round (origin.x) - origin.x) / scale,
                                           (std::round (origin.y) - origin.y) / scale);

    g.drawImageTransformed (icon, juce::AffineTransform::scale ((float) getWidth() / (float) icon.getWidth(),
                                                                (float) getHeight() / (float) icon.getHeight())
                                      .translated (toWholePixel));
}

std::unique_ptr<juce::AccessibilityHandler> WarningIcon::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::image);
}
