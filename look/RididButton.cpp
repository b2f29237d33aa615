#include "look/RididButton.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
    const juce::Colour textColour (0xff101010);
    // Dark enough against the face (ScreenColours::face on the screen) for well over 3:1 contrast.
    const juce::Colour focusFrameColour (0xff505050);
    constexpr int focusFrameWidth = 1;

    constexpr float maxFontHeight = 13.0f;

    // The caption's margin on every side, while the button is up.
    constexpr int captionInset = 4;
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
    {
        setButtonText (newText);

        // The same button says OK on one screen and Start on the next, with the focus on it all
        // along: a screen reader goes on with the caption it last heard unless told.
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    }
    else
    {
        repaint();
    }
}

void RididButton::setKeyStateSource (std::function<bool (int)> isKeyDownNow)
{
    keyState = std::move (isKeyDownNow);
}

//==============================================================================
bool RididButton::keyPressed (const juce::KeyPress& key)
{
    const auto heldModifiers = key.getModifiers().getRawFlags()
                                 & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);

    const auto keyCode = key.getKeyCode();

    if ((keyCode == juce::KeyPress::returnKey || keyCode == juce::KeyPress::spaceKey) && heldModifiers == 0)
    {
        // The key repeats while held; only the first press of the key that holds the button
        // begins one, through the same guard as every other press.
        if (heldKey == 0)
        {
            heldKey = keyCode;

            if (onPressBegins != nullptr)
                onPressBegins();
        }

        repaint();
        return true;
    }

    return false;
}

void RididButton::voidPressInProgress()
{
    keyPressVoided = heldKey != 0;
    mousePressVoided = isDown();
}

void RididButton::mouseDown (const juce::MouseEvent& e)
{
    mousePressVoided = false;

    if (onPressBegins != nullptr && isEnabled())
        onPressBegins();

    juce::Button::mouseDown (e);
}

void RididButton::mouseDrag (const juce::MouseEvent& e)
{
    // A voided press stays up, wherever the mouse goes, until it is released.
    if (! mousePressVoided)
        juce::Button::mouseDrag (e);
}

void RididButton::mouseUp (const juce::MouseEvent& e)
{
    if (mousePressVoided)
    {
        mousePressVoided = false;
        setState (isMouseOver() ? buttonOver : buttonNormal);
        return;
    }

    juce::Button::mouseUp (e);
}

void RididButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto down = heldKey != 0 || shouldDrawButtonAsDown;

    const auto background = findColour (getToggleState() ? juce::TextButton::buttonOnColourId
                                                          : juce::TextButton::buttonColourId,
                                        false);

    getLookAndFeel().drawButtonBackground (g, *this, background, shouldDrawButtonAsHighlighted, down);
    drawCaption (g, down);

    if (hasKeyboardFocus (true))
        drawFocusFrame (g);

    clickOnceKeyIsReleased();
}

void RididButton::drawCaption (juce::Graphics& g, bool down)
{
    g.setFont (juce::Font (fontName, juce::jmin ((float) getHeight() * 0.8f, maxFontHeight), fontStyleFlags));
    g.setColour (textColour);

    // The caption moves one pixel right and down while pressed.
    const auto textOffset = captionInset + (down ? 1 : 0);
    g.drawFittedText (getButtonText(), textOffset, textOffset,
                      juce::jmax (0, getWidth() - 2 * captionInset), juce::jmax (0, getHeight() - 2 * captionInset),
                      juce::Justification (justification), 1, 0.7f);
}

void RididButton::drawFocusFrame (juce::Graphics& g)
{
    // A whole pixel wide on whole pixels: a thinner or unaligned line spreads over two pixels at a
    // fraction of its colour each and all but vanishes on the face.
    g.setColour (focusFrameColour);
    g.drawRect (juce::Rectangle<float> ((float) getWidth() * 0.05f, (float) getHeight() * 0.15f,
                                        (float) getWidth() * 0.9f,  (float) getHeight() * 0.7f).toNearestInt(),
                focusFrameWidth);
}

void RididButton::clickOnceKeyIsReleased()
{
    // A key clicks on release: keep painting while it is down, and the first paint that finds it
    // up fires the click. With no key holding the button, Return is the one watched.
    const auto watchedKey = heldKey != 0 ? heldKey : juce::KeyPress::returnKey;

    if (keyState != nullptr && keyState (watchedKey))
    {
        repaint();
    }
    else if (heldKey != 0)
    {
        heldKey = 0;

        if (keyPressVoided)
            keyPressVoided = false;
        else
            triggerClick();
    }
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
namespace
{
    /*  JUCE on X11 keeps its own key table, updated from the key events of its windows. While a key
        is held the server repeats it as release/press pairs, and JUCE takes the release for a real
        one unless the matching press is already waiting in its queue with the same time stamp. On
        a busy machine the press sometimes comes a moment later, the table shows Return up in
        between, and a paint in that moment clicked the button while the key was still held; the
        next repeated press then armed a second click. The table also misses a release that happens
        while the window has no focus.

        The server's own key map has neither fault: it makes a repeated pair in one step, so a query
        never falls between its release and its press. It is read over a connection of our own,
        through libX11 loaded at run time as JUCE loads it, so nothing links against X. Both Enter
        keys count as Return, as JUCE delivers the keypad one as Return too; Space, which presses
        the button in the same way, is read from the same map.
    */
    class ServerKeyMap
    {
    public:
        static ServerKeyMap& getInstance()
        {
            static ServerKeyMap keyMap;
            return keyMap;
        }

        ~ServerKeyMap()
        {
            if (display != nullptr)
                closeDisplay (display);
        }

        bool isAvailable() const noexcept    { return display != nullptr && returnKeyCodes[0] != 0 && spaceKeyCodes[0] != 0; }

        // Return or Space; false for any other key.
        bool isKeyDown (int juceKeyCode) const
        {
            const auto* keyCodes = juceKeyCode == juce::KeyPress::returnKey ? returnKeyCodes
                                 : juceKeyCode == juce::KeyPress::spaceKey  ? spaceKeyCodes
                                                                           : nullptr;
            if (keyCodes == nullptr)
                return false;

            char keys[32] = {};
            queryKeymap (display, keys);

            for (int i = 0; i < maxKeyCodes; ++i)
            {
                const auto keyCode = keyCodes[i];

                if (keyCode != 0 && (keys[keyCode >> 3] & (1 << (keyCode & 7))) != 0)
                    return true;
            }

            return false;
        }

    private:
        using OpenDisplay      = void* (*) (const char*);
        using CloseDisplay     = int (*) (void*);
        using KeysymToKeycode  = unsigned char (*) (void*, unsigned long);
        using QueryKeymap      = int (*) (void*, char*);

        static constexpr unsigned long returnKeysym = 0xff0d;       // XK_Return
        static constexpr unsigned long keypadEnterKeysym = 0xff8d;  // XK_KP_Enter
        static constexpr unsigned long spaceKeysym = 0x0020;        // XK_space
        static constexpr int maxKeyCodes = 2;

        ServerKeyMap()
        {
            auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (library == nullptr)
                return;

            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
            closeDisplay     = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));
            queryKeymap      = reinterpret_cast<QueryKeymap> (dlsym (library, "XQueryKeymap"));
            auto toKeycode   = reinterpret_cast<KeysymToKeycode> (dlsym (library, "XKeysymToKeycode"));

            if (openDisplay == nullptr || closeDisplay == nullptr || queryKeymap == nullptr || toKeycode == nullptr)
                return;

            display = openDisplay (nullptr);

            if (display != nullptr)
            {
                returnKeyCodes[0] = toKeycode (display, returnKeysym);
                returnKeyCodes[1] = toKeycode (display, keypadEnterKeysym);
                spaceKeyCodes[0] = toKeycode (display, spaceKeysym);
            }
        }

        void* display = nullptr;
        CloseDisplay closeDisplay = nullptr;
        QueryKeymap queryKeymap = nullptr;
        unsigned char returnKeyCodes[maxKeyCodes] {};
        unsigned char spaceKeyCodes[maxKeyCodes] {};
    };
}

bool RididButton::isKeyCurrentlyDown (int keyCode)
{
    const auto& keyMap = ServerKeyMap::getInstance();

    if (keyMap.isAvailable() && (keyCode == juce::KeyPress::returnKey || keyCode == juce::KeyPress::spaceKey))
        return keyMap.isKeyDown (keyCode);

    return juce::KeyPress::isKeyCurrentlyDown (keyCode);
}
#else
bool RididButton::isKeyCurrentlyDown (int keyCode)
{
    return juce::KeyPress::isKeyCurrentlyDown (keyCode);
}
#endif
