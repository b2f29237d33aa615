#pragma once

#include "look/BtnLookAndFeel.h"
#include <functional>

//==============================================================================
/**
    The screen's push button: a flat face with a two-tone bevel (drawn by its own BtnLookAndFeel),
    dark text in a typeface the screen chooses, a thin grey focus frame, and Return and Space
    keys that click when they are released rather than when they are pressed.

    Return or Space on the focused button draws it pressed; every paint while the key is down
    asks for another paint, and the first paint that finds it released fires the click, once.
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

    /** Consumes a plain Return or Space (no Shift, Ctrl or Alt) and holds the button down until
        that key is released; every other key goes on to the parent. The other of the two keys,
        pressed while one holds the button, is consumed and changes nothing.
    */
    bool keyPressed (const juce::KeyPress&) override;

    /** Replaces the question "is this key (Return or Space) down right now?" that each paint
        asks. The program keeps the default (the platform's key state); tests put in keys they
        press and release by hand.
    */
    void setKeyStateSource (std::function<bool (int keyCode)> isKeyDownNow);

    /** The platform's answer to "is this key down right now?", for Return and Space (see
        RididButton.cpp for Linux).
    */
    static bool isKeyCurrentlyDown (int keyCode);

    /** Makes a press that is under way (the mouse, Return or Space held on this button) end
        without a click. The screen calls it when it changes: a press begun on one screen must not
        act on the next one, where the button may mean something else.
    */
    void voidPressInProgress();

    /** Called when a press begins: the mouse goes down on the button, or Return or Space on it. */
    std::function<void()> onPressBegins;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void drawCaption (juce::Graphics&, bool down);
    void drawFocusFrame (juce::Graphics&);

    // Called by every paint: fires the click of a key that held the button once it is up.
    void clickOnceKeyIsReleased();

    std::unique_ptr<BtnLookAndFeel> buttonLook;
    int justification = juce::Justification::centred;
    juce::String fontName { juce::Font::getDefaultSansSerifFontName() };
    int fontStyleFlags = juce::Font::plain;
    int heldKey = 0;                // the key code of the key holding the button down, or 0
    bool mousePressVoided = false;
    bool keyPressVoided = false;
    std::function<bool (int)> keyState { &RididButton::isKeyCurrentlyDown };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RididButton)
};
