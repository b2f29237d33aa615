#include "RididButton.h"

namespace
{
    const juce::Colour textColour (0xff101010);
    const juce::Colour focusFrameColour (0xff808080);

    constexpr float maxFontHeight = 13.0f;
}

//==============================================================================
RididButton::RididButton (const juce::String& buttonName)
    : juce::Button (buttonName)
{
    buttonLook = std::make_unique<BtnLookAndFeel>();
    setLookAndFeel (buttonLook.get());

    setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::white);

    // Connected on every edge: square corners and the thinnest insets.
    setConnectedEdges (ConnectedOnLeft | ConnectedOnRight | ConnectedOnTop | ConnectedOnBottom);
}

RididButton::~RididButton()
{
    // The look must not die while the base still refers to it.
    setLookAndFeel (nullptr);
}

//==============================================================================
void RididButton::setFontName (const juce::String& newFontName)
{
    fontName = newFontName;
}

void RididButton::setFontStyle (const int& newStyleFlags)
{
    fontStyleFlags = newStyleFlags;
}

void RididButton::setTextAndRepaint (const juce::String& newText)
{
    if (newText != getButtonText())
        setButtonText (newText);
    else
        repaint();
}

void RididButton::setReturnKeyStateSource (std::function<bool()> isReturnKeyDown)
{
    returnKeyState = std::move (isReturnKeyDown);
}

//==============================================================================
bool RididButton::keyPressed (const juce::KeyPress& key)
{
    const auto heldModifiers = key.getModifiers().getRawFlags()
                                 & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);

    if (key.getKeyCode() == juce::KeyPress::returnKey && heldModifiers == 0)
    {
        returnKeyHeld = true;
        repaint();
        return true;
    }

    return false;
}

void RididButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto down = returnKeyHeld || shouldDrawButtonAsDown;

    const auto background = findColour (getToggleState() ? juce::TextButton::buttonOnColourId
                                                          : juce::TextButton::buttonColourId,
                                        false);

    getLookAndFeel().drawButtonBackground (g, *this, background, shouldDrawButtonAsHighlighted, down);

    g.setFont (juce::Font (fontName, juce::jmin ((float) getHeight() * 0.8f, maxFontHeight), fontStyleFlags));
    g.setColour (textColour);

    // The caption moves one pixel right and down while pressed.
    const auto textOffset = down ? 5 : 4;
    g.drawFittedText (getButtonText(), textOffset, textOffset, getWidth() - 8, getHeight() - 8,
                      juce::Justification (justification), 1, 0.7f);

    if (hasKeyboardFocus (true))
    {
        g.setColour (focusFrameColour);
        g.drawRect (juce::Rectangle<float> ((float) getWidth() * 0.05f, (float) getHeight() * 0.15f,
                                            (float) getWidth() * 0.9f,  (float) getHeight() * 0.7f),
                    0.5f);
    }

    // Return clicks on release: keep painting while it is down, and the first paint that finds it
    // up fires the click.
    if (returnKeyState != nullptr && returnKeyState())
    {
        repaint();
    }
    else if (returnKeyHeld)
    {
        returnKeyHeld = false;
        triggerClick();
    }
}

//==============================================================================
bool RididButton::isReturnKeyCurrentlyDown()
{
    return juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey);
}
