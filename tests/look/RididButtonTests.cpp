#include <gtest/gtest.h>
#include "look/RididButton.h"
#include "look/ScreenColours.h"
#include "tests/support/MessagePump.h"
#include "tests/look/Pixels.h"
#include "tests/support/UpdaterHarness.h"

#include <set>

namespace
{

    // Records every font the button selects while painting.
    class FontRecordingContext final : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        explicit FontRecordingContext (const juce::Image& target)
            : juce::LowLevelGraphicsSoftwareRenderer (target) {}

        void setFont (const juce::Font& newFont) override
        {
            fonts.add (newFont);
            juce::LowLevelGraphicsSoftwareRenderer::setFont (newFont);
        }

        juce::Array<juce::Font> fonts;
    };

    juce::Array<juce::Font> fontsSelectedWhilePainting (RididButton& button)
    {
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        FontRecordingContext context (image);
        juce::Graphics g (context);
        button.paintEntireComponent (g, false);
        return context.fonts;
    }

    struct ClickCounter final : public juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override    { ++clicks; }
        int clicks = 0;
    };

    // A button whose Return and Space keys are pressed and released by the test rather than by a
    // keyboard.
    class RididButtonKeys : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            button.setSize (100, 20);
            button.setButtonText ({});
            button.setKeyStateSource ([this] (int keyCode) { return keysDown.count (keyCode) > 0; });
            button.addListener (&counter);
        }

        void TearDown() override
        {
            button.removeListener (&counter);
        }

        juce::Image paint()                    { return pixels::snapshot (button); }
        bool press (const juce::KeyPress& k)   { return button.keyPressed (k); }

        // The mouse pressed or released on the button's centre.
        void mouse (bool down)
        {
            const juce::Point<float> centre (50.0f, 10.0f);
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                      down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                      juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                      juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                      juce::MouseInputSource::defaultTiltY, &button, &button, now, centre, now, 1, false);

            // Only a showing button takes the mouse.
            button.setVisible (true);

            if (down)
                button.mouseDown (e);
            else
                button.mouseUp (e);
        }

        // Lets posted clicks arrive; true when the count settled at the expected value.
        int clicksDelivered (int expected)
        {
            testing_support::pumpUntil ([&] { return counter.clicks >= expected; }, 2000);
            testing_support::pumpMessages (30);
            return counter.clicks;
        }

        void hold (int keyCode, bool down)
        {
            if (down)
                keysDown.insert (keyCode);
            else
                keysDown.erase (keyCode);
        }

        RididButton button { "OK" };
        ClickCounter counter;
        std::set<int> keysDown;
    };

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    const juce::KeyPress spaceKey (juce::KeyPress::spaceKey);
}

//==============================================================================
TEST (RididButtonText, FontHeightFollowsTheButtonHeightUpTo13WithTheChosenFaceAndStyle)
{
    struct Case
    {
        int buttonHeight;
        float fontHeight;
    };

    const Case cases[] = { { 20, 13.0f }, { 17, 13.0f }, { 15, 12.0f }, { 10, 8.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.buttonHeight);

        RididButton button ("OK");
        button.setSize (100, c.buttonHeight);
        button.setFontName ("Verdana");
        const int bold = juce::Font::bold;
        button.setFontStyle (bold);

        const auto fonts = fontsSelectedWhilePainting (button);

        ASSERT_EQ (fonts.size(), 1);
        EXPECT_FLOAT_EQ (fonts[0].getHeight(), c.fontHeight);
        EXPECT_EQ (fonts[0].getTypefaceName(), "Verdana");
        EXPECT_TRUE (fonts[0].isBold());
    }
}

TEST (RididButtonText, StartsPlainInTheDefaultSansSerifFaceWithItsNameAsText)
{
    RididButton button ("Cancel");
    button.setSize (100, 20);

    EXPECT_EQ (button.getButtonText(), "Cancel");
    EXPECT_EQ (button.getName(), "Cancel");

    const auto fonts = fontsSelectedWhilePainting (button);
    ASSERT_EQ (fonts.size(), 1);
    EXPECT_EQ (fonts[0].getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FALSE (fonts[0].isBold());
}

TEST (RididButtonText, SetTextAndRepaintChangesTheCaption)
{
    RididButton button ("OK");
    button.setTextAndRepaint ("Start");
    EXPECT_EQ (button.getButtonText(), "Start");
    button.setTextAndRepaint ("Start");
    EXPECT_EQ (button.getButtonText(), "Start");
}

//==============================================================================
TEST (RididButtonFace, IsFlatOnEveryEdgeWithWhiteFaceByDefault)
{
    RididButton button ("OK");
    button.setButtonText ({});
    button.setSize (40, 20);

    EXPECT_TRUE (button.isConnectedOnLeft() && button.isConnectedOnRight()
                  && button.isConnectedOnTop() && button.isConnectedOnBottom());

    const auto image = pixels::snapshot (button);
    EXPECT_EQ (pixels::at (image, 20, 10), pixels::white);
    EXPECT_TRUE (pixels::isNear (image, 39, 10, pixels::black));
}

TEST (RididButtonFace, UsesTheOnColourWhileToggledOn)
{
    const juce::Colour offColour (0xffcc2222), onColour (0xff22cc22);

    RididButton button ("OK");
    button.setButtonText ({});
    button.setSize (40, 20);
    button.setColour (juce::TextButton::buttonColourId, offColour);
    button.setColour (juce::TextButton::buttonOnColourId, onColour);

    EXPECT_EQ (pixels::at (pixels::snapshot (button), 20, 10), offColour.getARGB());

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (pixels::at (pixels::snapshot (button), 20, 10), onColour.getARGB());
}

TEST (RididButtonFace, PressedSwapsTheBevelButDisabledAndMouseOverChangeNothing)
{
    RididButton button ("OK");
    button.setSize (60, 20);

    const auto normal = pixels::snapshot (button);
    EXPECT_EQ (pixels::at (normal, 0, 10), pixels::white);

    button.setState (juce::Button::buttonOver);
    EXPECT_TRUE (pixels::identical (pixels::snapshot (button), normal)) << "mouse over";

    button.setState (juce::Button::buttonNormal);
    button.setEnabled (false);
    EXPECT_TRUE (pixels::identical (pixels::snapshot (button), normal)) << "disabled";

    button.setEnabled (true);
    button.setState (juce::Button::buttonDown);
    const auto down = pixels::snapshot (button);
    EXPECT_EQ (pixels::at (down, 0, 10), pixels::black);
    EXPECT_TRUE (pixels::isNear (down, 59, 10, pixels::white));
}

TEST (RididButtonFace, ATinyButtonDrawsNoFace)
{
    RididButton button ("OK");
    button.setButtonText ({});
    button.setSize (2, 20);     // inset width 1.8

    EXPECT_TRUE (pixels::allTransparent (pixels::snapshot (button)));
}

//==============================================================================
// Return and Space press the button; with Shift, Ctrl or Alt, and every other key, go on to the
// parent (Alt+Space opens the window's menu, Tab moves the focus).
TEST_F (RididButtonKeys, OnlyAPlainReturnOrSpacePressesEveryOtherKeyIsLeftToTheParent)
{
    struct Case
    {
        const char* label;
        juce::KeyPress key;
        bool consumed;
    };

    using juce::ModifierKeys;

    const Case cases[] =
    {
        { "Return",             returnKey,                                                                    true },
        { "Shift+Return",       juce::KeyPress (juce::KeyPress::returnKey, ModifierKeys::shiftModifier, 0),  false },
        { "Ctrl+Return",        juce::KeyPress (juce::KeyPress::returnKey, ModifierKeys::ctrlModifier, 0),   false },
        { "Alt+Return",         juce::KeyPress (juce::KeyPress::returnKey, ModifierKeys::altModifier, 0),    false },
        { "Shift+Ctrl+Return",  juce::KeyPress (juce::KeyPress::returnKey,
                                                ModifierKeys::shiftModifier | ModifierKeys::ctrlModifier, 0), false },
        { "Space",              spaceKey,                                                                     true },
        { "Shift+Space",        juce::KeyPress (juce::KeyPress::spaceKey, ModifierKeys::shiftModifier, 0),   false },
        { "Ctrl+Space",         juce::KeyPress (juce::KeyPress::spaceKey, ModifierKeys::ctrlModifier, 0),    false },
        { "Alt+Space",          juce::KeyPress (juce::KeyPress::spaceKey, ModifierKeys::altModifier, 0),     false },
        { "Escape",             juce::KeyPress (juce::KeyPress::escapeKey),                                   false },
        { "Tab",                juce::KeyPress (juce::KeyPress::tabKey),                                      false },
        { "Shift+Tab",          juce::KeyPress (juce::KeyPress::tabKey, ModifierKeys::shiftModifier, 0),     false },
        { "letter a",           juce::KeyPress ('a'),                                                         false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        counter.clicks = 0;

        // A delivered click flashes the base button down for a moment; start each row released.
        // Return is held in every row, with the row's own key.
        button.setState (juce::Button::buttonNormal);
        hold (juce::KeyPress::returnKey, true);
        hold (c.key.getKeyCode(), true);
        EXPECT_EQ (press (c.key), c.consumed);
        EXPECT_EQ (pixels::at (paint(), 0, 10), c.consumed ? pixels::black : pixels::white) << "drawn pressed while held";

        keysDown.clear();
        paint();
        EXPECT_EQ (clicksDelivered (c.consumed ? 1 : 0), c.consumed ? 1 : 0);
    }
}

TEST_F (RididButtonKeys, ExactlyOneClickPerPhysicalPressAfterItsRelease)
{
    // One letter per event:
    //   D  the Return key goes down            U  it comes up
    //   r  a Return key press reaches the button (the first, or a repeat while held)
    //   E  the Space key goes down             e  it comes up
    //   w  a Space key press reaches the button (the first, or a repeat while held)
    //   s  Shift+Return reaches it             p  the button is painted
    //   M  the mouse goes down on it           m  the mouse comes up
    //   v  the screen changes (a press under way is voided)
    struct Case
    {
        const char* label;
        const char* events;
        int clicksBeforeTheEnd;    // clicks once every event but the last paint ran
        int clicks;
    };

    const Case cases[] =
    {
        { "tap",                                 "Drp" "Up",                    0, 1 },
        { "held, repeating, painted throughout", "Drppp" "rpp" "rpp" "rp" "Up", 0, 1 },
        { "released before the first paint",     "DrU" "p",                     0, 1 },
        { "release waits for a paint",           "Drpr" "U" "p",                0, 1 },
        { "more paints after the release",       "Drp" "Upp" "p",               1, 1 },
        { "two presses",                         "Drpp" "Up" "Drpp" "Up",       1, 2 },
        { "Shift+Return held and released",      "Dspp" "Up",                   0, 0 },
        { "paints without any key",              "ppp" "p",                     0, 0 },

        // A press begun on one screen does nothing on the next; the next press acts again.
        { "Return held while the screen changes", "Drp" "v" "rpp" "Up",           0, 0 },
        { "the screen changes, then a new press", "Drp" "v" "Up" "Drp" "Up",      0, 1 },
        { "no press under way at the change",     "v" "Drp" "Up",                 0, 1 },
        { "a mouse click",                        "Mm" "p",                       1, 1 },
        { "mouse held while the screen changes",  "M" "v" "m" "p",                0, 0 },
        { "the screen changes, then a new click", "M" "v" "m" "Mm" "p",           1, 1 },

        // Space presses as Return does; while one of the two holds the button, the other does
        // nothing, and only the release of the holding key clicks.
        { "Space tapped",                         "Ewp" "ep",                     0, 1 },
        { "Space held, repeating",                "Ewpp" "wpp" "wp" "ep",         0, 1 },
        { "Space released before the first paint", "Ewe" "p",                     0, 1 },
        { "Space held while the screen changes",  "Ewp" "v" "wpp" "ep",           0, 0 },
        { "Space on Return's press",              "Drp" "Ewp" "Up" "e" "p",       1, 1 },
        { "Return on Space's press",              "Ewp" "Drp" "Up" "e" "p",       0, 1 },
        { "Return, then Space",                   "Drp" "Up" "Ewp" "ep",          1, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        counter.clicks = 0;
        keysDown.clear();

        const juce::String events (c.events);

        for (int i = 0; i < events.length(); ++i)
        {
            if (i == events.length() - 1)
            {
                EXPECT_EQ (clicksDelivered (c.clicksBeforeTheEnd), c.clicksBeforeTheEnd) << "before the last paint";
            }

            switch (events[i])
            {
                case 'D': hold (juce::KeyPress::returnKey, true); break;
                case 'U': hold (juce::KeyPress::returnKey, false); break;
                case 'r': press (returnKey); break;
                case 'E': hold (juce::KeyPress::spaceKey, true); break;
                case 'e': hold (juce::KeyPress::spaceKey, false); break;
                case 'w': press (spaceKey); break;
                case 's': press (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)); break;
                case 'p': paint(); break;
                case 'M': mouse (true); break;
                case 'm': mouse (false); break;
                case 'v': button.voidPressInProgress(); break;
                default:  FAIL() << "unknown event"; break;
            }
        }

        EXPECT_EQ (clicksDelivered (c.clicks), c.clicks);
    }
}

TEST_F (RididButtonKeys, HeldReturnOrSpaceDrawsTheButtonPressedUntilTheReleasingPaint)
{
    for (const auto& key : { returnKey, spaceKey })
    {
        SCOPED_TRACE (key.getTextDescription());
        button.setState (juce::Button::buttonNormal);
        hold (key.getKeyCode(), true);
        press (key);

        for (int paintNumber = 0; paintNumber < 3; ++paintNumber)
            EXPECT_EQ (pixels::at (paint(), 0, 10), pixels::black) << "paint " << paintNumber;

        hold (key.getKeyCode(), false);
        EXPECT_EQ (pixels::at (paint(), 0, 10), pixels::black) << "the releasing paint still shows it pressed";
        clicksDelivered (1);
        button.setState (juce::Button::buttonNormal);
        EXPECT_EQ (pixels::at (paint(), 0, 10), pixels::white);
    }
}

// Every press begins through onPressBegins (the screen's guard of Start hears it), once per
// physical press however often the key repeats, whichever key or the mouse makes it.
TEST_F (RididButtonKeys, EveryPressBeginsOnceThroughOnPressBegins)
{
    int begun = 0;
    button.onPressBegins = [&begun] { ++begun; };

    struct Case
    {
        const char* label;
        std::function<void()> act;
        int begins;
    };

    const Case cases[] =
    {
        { "Return, repeating",   [this] { hold (returnKey.getKeyCode(), true); press (returnKey); press (returnKey); press (returnKey); }, 1 },
        { "Space, repeating",    [this] { hold (spaceKey.getKeyCode(), true); press (spaceKey); press (spaceKey); }, 1 },
        { "Space on Return",     [this] { hold (returnKey.getKeyCode(), true); press (returnKey); hold (spaceKey.getKeyCode(), true); press (spaceKey); }, 1 },
        { "Shift+Space",         [this] { press (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)); }, 0 },
        { "the mouse",           [this] { mouse (true); mouse (false); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        begun = 0;
        c.act();
        EXPECT_EQ (begun, c.begins);

        keysDown.clear();
        paint();
        clicksDelivered (c.begins);
        button.setState (juce::Button::buttonNormal);
    }

    button.onPressBegins = nullptr;
}

//==============================================================================
// The focus is drawn where a keyboard user can see it: a frame of whole pixels all the way round,
// each differing from the face by at least 3:1 in contrast, and nothing else changes. (A half-pixel
// frame between two pixel rows blended to a grey of 1.7:1 that was hard to find.)
TEST (RididButtonFocus, FrameGoesAllRoundInWholePixelsThatStandOutFromTheFace)
{
    if (! UpdaterHarness::prepareDesktop())
        GTEST_SKIP() << "no display: nothing can hold the keyboard focus";

    const auto screenFace = ScreenColours::face;     // the screen's button colour

    juce::Component window;
    RididButton button ("OK");
    RididButton other ("Cancel");
    window.setBounds (40, 40, 240, 40);

    for (auto* b : { &button, &other })
    {
        window.addAndMakeVisible (b);
        b->setButtonText ({});
        b->setColour (juce::TextButton::buttonColourId, screenFace);
    }

    button.setBounds (10, 10, 100, 20);
    other.setBounds (120, 10, 100, 20);
    window.addToDesktop (0);
    window.setVisible (true);
    window.toFront (true);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { other.grabKeyboardFocus(); return other.hasKeyboardFocus (false); }, 5000));
    const auto unfocused = pixels::snapshot (button);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { button.grabKeyboardFocus(); return button.hasKeyboardFocus (false); }, 5000));
    const auto focused = pixels::snapshot (button);

    window.removeFromDesktop();

    // The frame: 5 % in from the sides, 15 % from the top and bottom.
    const juce::Rectangle<int> frame (5, 3, 90, 14);
    int framePixels = 0, faint = 0, elsewhere = 0;

    for (int y = 0; y < focused.getHeight(); ++y)
    {
        for (int x = 0; x < focused.getWidth(); ++x)
        {
            const auto onFrame = frame.contains (x, y) && ! frame.reduced (1).contains (x, y);
            const auto changed = pixels::at (focused, x, y) != pixels::at (unfocused, x, y);

            if (onFrame)
            {
                ++framePixels;
                faint += pixels::contrast (focused.getPixelAt (x, y), screenFace) < 3.0 ? 1 : 0;
            }
            else if (changed)
            {
                ++elsewhere;
            }
        }
    }

    EXPECT_EQ (framePixels, 2 * (90 + 14) - 4);
    EXPECT_EQ (faint, 0) << "frame pixels that hardly differ from the face";
    EXPECT_EQ (elsewhere, 0) << "pixels changed by the focus off the frame";
}
