#include <gtest/gtest.h>
#include "look/RididButton.h"
#include "tests/support/MessagePump.h"
#include "tests/look/Pixels.h"

namespace
{
    constexpr juce::uint32 white = 0xffffffff;
    constexpr juce::uint32 black = 0xff000000;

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

    // A button whose Return key is pressed and released by the test rather than by a keyboard.
    class RididButtonKeys : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            button.setSize (100, 20);
            button.setButtonText ({});
            button.setReturnKeyStateSource ([this] { return returnKeyDown; });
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

        RididButton button { "OK" };
        ClickCounter counter;
        bool returnKeyDown = false;
    };

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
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
    EXPECT_EQ (pixels::at (image, 20, 10), white);
    EXPECT_TRUE (pixels::isNear (image, 39, 10, black));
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
    EXPECT_EQ (pixels::at (normal, 0, 10), white);

    button.setState (juce::Button::buttonOver);
    EXPECT_TRUE (pixels::identical (pixels::snapshot (button), normal)) << "mouse over";

    button.setState (juce::Button::buttonNormal);
    button.setEnabled (false);
    EXPECT_TRUE (pixels::identical (pixels::snapshot (button), normal)) << "disabled";

    button.setEnabled (true);
    button.setState (juce::Button::buttonDown);
    const auto down = pixels::snapshot (button);
    EXPECT_EQ (pixels::at (down, 0, 10), black);
    EXPECT_TRUE (pixels::isNear (down, 59, 10, white));
}

TEST (RididButtonFace, ATinyButtonDrawsNoFace)
{
    RididButton button ("OK");
    button.setButtonText ({});
    button.setSize (2, 20);     // inset width 1.8

    EXPECT_TRUE (pixels::allTransparent (pixels::snapshot (button)));
}

//==============================================================================
TEST_F (RididButtonKeys, ReturnWithShiftCtrlOrAltOrAnyOtherKeyIsLeftToTheParent)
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
        { "Space",              juce::KeyPress (juce::KeyPress::spaceKey),                                    false },
        { "Escape",             juce::KeyPress (juce::KeyPress::escapeKey),                                   false },
        { "letter a",           juce::KeyPress ('a'),                                                         false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        counter.clicks = 0;

        // A delivered click flashes the base button down for a moment; start each row released.
        button.setState (juce::Button::buttonNormal);
        returnKeyDown = true;
        EXPECT_EQ (press (c.key), c.consumed);
        EXPECT_EQ (pixels::at (paint(), 0, 10), c.consumed ? black : white) << "drawn pressed while held";

        returnKeyDown = false;
        paint();
        EXPECT_EQ (clicksDelivered (c.consumed ? 1 : 0), c.consumed ? 1 : 0);
    }
}

TEST_F (RididButtonKeys, ExactlyOneClickPerPhysicalPressAfterItsRelease)
{
    // One letter per event:
    //   D  the Return key goes down            U  it comes up
    //   r  a Return key press reaches the button (the first, or a repeat while held)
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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        counter.clicks = 0;
        returnKeyDown = false;

        const juce::String events (c.events);

        for (int i = 0; i < events.length(); ++i)
        {
            if (i == events.length() - 1)
            {
                EXPECT_EQ (clicksDelivered (c.clicksBeforeTheEnd), c.clicksBeforeTheEnd) << "before the last paint";
            }

            switch (events[i])
            {
                case 'D': returnKeyDown = true; break;
                case 'U': returnKeyDown = false; break;
                case 'r': press (returnKey); break;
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

TEST_F (RididButtonKeys, HeldReturnDrawsTheButtonPressedUntilTheReleasingPaint)
{
    returnKeyDown = true;
    press (returnKey);

    for (int paintNumber = 0; paintNumber < 3; ++paintNumber)
        EXPECT_EQ (pixels::at (paint(), 0, 10), black) << "paint " << paintNumber;

    returnKeyDown = false;
    EXPECT_EQ (pixels::at (paint(), 0, 10), black) << "the releasing paint still shows it pressed";
    EXPECT_EQ (pixels::at (paint(), 0, 10), white);
}
