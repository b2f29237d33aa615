#pragma once

#include "look/BtnLookAndFeel.h"
#include <functional>

//==============================================================================
/**
    The screen's push button: a flat face with a two-tone bevel (drawn by its own BtnLookAndFeel),
    dark text in a typeface the screen chooses, a thin grey focus frame, and a Return key that
    clicks when it is released rather than when it is pressed.

    Return on the focused button draws it pressed; every paint while the key is down asks for
    another paint, and the first paint that finds it released fires the click, once.
*/
class RididButton final : public juce::Button
{
public:
    explicit RididButton (const juce::String& buttonName);
    ~RididButton() override;

    /** Typeface of the text; used from the next paint on. */
    void setFontName (const juce::String& newFontName);

    /** juce::Font style flags of the text; used from the next paint on. */
    void setFontStyle (const int& newStyleFlags);

    /** Sets the caption if it changed, and repaints in either case. */
    void setTextAndRepaint (const juce::String& newText);

    /** Consumes a plain Return (no Shift, Ctrl or Alt) and holds the button down until the key is
        released; every other key goes on to the parent.
    */
    bool keyPressed (const juce::KeyPress&) override;

    /** Replaces the question "is Return down right now?" that each paint asks. The program keeps
        the default (the platform's key state); tests put in a key they press and release by hand.
    */
    void setReturnKeyStateSource (std::function<bool()> isReturnKeyDown);

    /** The platform's answer to "is Return down right now?" (see RididButton.cpp for Linux). */
    static bool isReturnKeyCurrentlyDown();

    /** Makes a press that is under way (the mouse or Return held on this button) end without a
        click. The screen calls it when it changes: a press begun on one screen must not act on
        the next one, where the button may mean something else.
    */
    void voidPressInProgress();

    /** Called when a press begins: the mouse goes down on the button, or Return on it. */
    std::function<void()> onPressBegins;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<BtnLookAndFeel> buttonLook;
    int justification = juce::Justification::centred;
    juce::String fontName { juce::Font::getDefaultSansSerifFontName() };
    int fontStyleFlags = juce::Font::plain;
    bool returnKeyHeld = false;
    bool mousePressVoided = false;
    bool returnPressVoided = false;
    std::function<bool()> returnKeyState { &RididButton::isReturnKeyCurrentlyDown };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RididButton)
};
