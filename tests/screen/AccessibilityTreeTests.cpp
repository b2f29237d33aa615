// What a screen reader is given on every screen: the tree of JUCE's accessibility handlers that
// the platform's accessibility layer (UI Automation on Windows) is built from, read from the real
// main component in its window on the desktop, in more than one language slot. Each row names a
// screen and what it says, from the text tables; the tree must say exactly that, in reading
// order, and agree with what the screen paints: the glyphs of the message, the button captions,
// the text on the progress bar, the icon, the keyboard focus.

#include <gtest/gtest.h>

#include "screen/FormatMessage.h"
#include "simulator/SimulatorControl.h"
#include "tests/screen/ScreenSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdaterHarness.h"
#include "text/TxtLoader.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
    using namespace screen_support;
    using Priority = MainComponent::AnnouncementPriority;

    // Two slots, the first and the last; the rows' texts are read from whichever is current.
    const int languageSlots[] = { 0, TxtLoader::numSlots - 1 };

    //==============================================================================
    // One line of the message: a text of the table, its "%s" filled with the product name, or
    // with the given parts (the version lines).
    struct Line
    {
        Line (int messageNumber, juce::String firstPart = {}, juce::String secondPart = {})
            : message (messageNumber), first (std::move (firstPart)), second (std::move (secondPart)) {}

        int message;
        juce::String first, second;

        juce::String in (const TxtLoader& texts) const
        {
            return formatMessage (texts.getText (message), first.isEmpty() ? texts.getText (TxtLoader::productText) : first,
                                  second, {}, {});
        }
    };

    using Block = std::vector<Line>;

    struct ScreenCase
    {
        const char* label;
        std::function<bool (UpdaterHarness&)> reach;
        int state;
        std::vector<Block> blocks;          // the message's static-text elements, in order
        std::vector<int> buttons;           // the captions of the buttons shown, left to right
        int returnButton;                   // the caption of the one with the focus; blank for none
    };

    //==============================================================================
    // The transfer's screen once the bar has moved: it stands still at the first block's share.
    bool transferUnderWay (UpdaterHarness& h)
    {
        return transfer (h) && testing_support::pumpUntil ([&h] { return h.component().getProgress() > 0.0; });
    }

    // A failure screen shows the state alone; the rows that lead to each code through the device
    // are in ScreenScenarioTests.
    ScreenCase failure (const char* label, int code)
    {
        Block block;

        if (isImageResult (code))
            block = { { TxtLoader::fileErrorText } };
        else if (code == NoDevice)
            block = { { TxtLoader::notConnectedText } };
        else
            block = { { TxtLoader::errorText }, { TxtLoader::notUpdatedText } };

        return { label,
                 [code] (UpdaterHarness& h)
                 {
                     h.component().setUpdateState (code);
                     h.component().refreshScreen();
                     return true;
                 },
                 code, { block }, { TxtLoader::closeText }, TxtLoader::closeText };
    }

    // Every screen with a message of its own, then every result code's failure screen.
    std::vector<ScreenCase> screenCases()
    {
        std::vector<ScreenCase> cases
        {
            { "Idle", [] (UpdaterHarness&) { return true; }, Idle,
              { { { TxtLoader::updateStartText } }, { { TxtLoader::connectPromptText } } },
              { TxtLoader::cancelText, TxtLoader::okText }, TxtLoader::okText },

            { "Ready", ready, Ready,
              { { { TxtLoader::introText } },
                { { TxtLoader::currentVersionText, "1", "02" }, { TxtLoader::updateVersionText, "1", "10" } } },
              { TxtLoader::closeText, TxtLoader::startText }, TxtLoader::startText },

            { "transfer", transferUnderWay, BlockWait,
              { { { TxtLoader::updatingText } }, { { TxtLoader::pleaseWaitText } } },
              {}, TxtLoader::blankText },

            { "Complete", screen_support::complete, Complete,
              { { { TxtLoader::completeText } } },
              { TxtLoader::okText }, TxtLoader::okText },
        };

        for (const auto& result : resultCodes)
            cases.push_back (failure (result.name, result.code));

        return cases;
    }

    //==============================================================================
    juce::String roleName (juce::AccessibilityRole role)
    {
        using R = juce::AccessibilityRole;

        const std::pair<R, const char*> names[] =
        {
            { R::button, "button" }, { R::image, "image" }, { R::staticText, "text" }, { R::progressBar, "progress bar" },
            { R::comboBox, "combo box" }, { R::window, "window" }, { R::unspecified, "unspecified" }
        };

        for (const auto& [r, name] : names)
            if (r == role)
                return name;

        return "role " + juce::String ((int) role);
    }

    // One element as a screen reader meets it: role, name, value, press action, focus.
    juce::String describe (juce::AccessibilityRole role, const juce::String& title, const juce::String& value,
                           bool pressable, bool focused)
    {
        auto text = roleName (role) + " \"" + title + "\"";

        if (value.isNotEmpty())
            text << " = " << value;

        if (pressable)
            text << " [press]";

        if (focused)
            text << " [focus]";

        return text;
    }

    juce::String describe (const juce::AccessibilityHandler& handler)
    {
        const auto* value = handler.getValueInterface();

        return describe (handler.getRole(), handler.getTitle(), value != nullptr ? value->getCurrentValueAsString() : juce::String(),
                         handler.getActions().contains (juce::AccessibilityActionType::press), handler.hasFocus (false));
    }

    // The window's elements, depth first, in the order the platform hands them to a screen reader.
    void collect (const juce::AccessibilityHandler& handler, std::vector<juce::String>& elements,
                  std::vector<const juce::AccessibilityHandler*>& handlers)
    {
        for (auto* child : handler.getChildren())
        {
            elements.push_back (describe (*child));
            handlers.push_back (child);
            collect (*child, elements, handlers);
        }
    }

    // The characters of a text without its whitespace: the painted glyphs break lines where the
    // width ends, and run one block into the next with nothing between them.
    juce::String printedCharacters (const juce::String& text)
    {
        return text.removeCharacters (" \t\r\n");
    }

    // The text the progress bar paints on itself, caught at its look.
    struct PaintedText final : public juce::LookAndFeel_V2
    {
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double, const juce::String& textToShow) override
        {
            text = textToShow;
        }

        juce::String text;
    };

    juce::String paintedBarText (juce::ProgressBar& bar)
    {
        PaintedText look;
        auto& previous = bar.getLookAndFeel();
        bar.setLookAndFeel (&look);
        bar.createComponentSnapshot (bar.getLocalBounds());
        bar.setLookAndFeel (&previous);
        return look.text;
    }

    // Every text of the current slot marked with the slot, so that a text read from another slot,
    // or from no table at all, cannot pass.
    void markTexts (TxtLoader& texts, int slot)
    {
        for (auto& text : texts.messageTexts)
            if (text.isNotEmpty())
                text = "[" + juce::String (slot) + "] " + text;
    }

}

//==============================================================================
TEST (AccessibilityTree, EveryScreenGivesAScreenReaderWhatItShowsInTheCurrentLanguage)
{
    if (! UpdaterHarness::prepareDesktop())
        GTEST_SKIP() << "no display: accessibility handlers exist only for a window on the desktop";

    for (const auto& c : screenCases())
    {
        SCOPED_TRACE (c.label);
        UpdaterHarness harness;

        struct Announcement
        {
            juce::String text;
            Priority priority;
        };

        std::vector<Announcement> heard;
        harness.component().onAnnouncement = [&heard] (const juce::String& text, Priority priority) { heard.push_back ({ text, priority }); };

        ASSERT_TRUE (harness.showOnDesktop());
        ASSERT_TRUE (c.reach (harness)) << "state 0x" << juce::String::toHexString (harness.state());
        ASSERT_EQ (harness.state(), c.state);

        for (const auto slot : languageSlots)
        {
            SCOPED_TRACE ("language slot " + juce::String (slot));
            auto& texts = *TxtLoader::getInstance();
            texts.setLanguage (slot);
            markTexts (texts, slot);
            harness.component().refreshScreen();
            harness.flush();

            // A paint applies the focus rules; a bar's eased value settles within a few frames.
            if (isTransferring (c.state))
                testing_support::pumpMessages (300);

            const auto painted = harness.snapshot();

            auto* root = harness.window().getAccessibilityHandler();
            ASSERT_NE (root, nullptr);

            std::vector<juce::String> elements;
            std::vector<const juce::AccessibilityHandler*> handlers;
            collect (*root, elements, handlers);

            //==========================================================================
            // What the rows, the text tables and the painted screen say the tree must be.
            std::vector<juce::String> expected;
            juce::StringArray lines;

            EXPECT_EQ (root->getTitle(), texts.getText (TxtLoader::programText)) << "the window's name";
            EXPECT_EQ (root->getTitle(), harness.title()) << "the window's name against its title";

            if (isResultCode (c.state))
                expected.push_back (describe (juce::AccessibilityRole::image, texts.getText (TxtLoader::attentionText), {}, false, false));

            EXPECT_EQ (showsWarningIcon (painted), isResultCode (c.state)) << "the icon painted";

            for (size_t b = 0; b < c.blocks.size(); ++b)
            {
                juce::StringArray blockLines;

                for (const auto& line : c.blocks[b])
                    blockLines.add (line.in (texts));

                // Written out here apart from errorLine on purpose: the test's own reading of the code.
                if (isResultCode (c.state) && b == c.blocks.size() - 1)
                    blockLines.add ("Error ID: 0x" + juce::String::toHexString (c.state).toUpperCase().paddedLeft ('0', 4));

                lines.addArray (blockLines);
                expected.push_back (describe (juce::AccessibilityRole::staticText, blockLines.joinIntoString ("\n"), {}, false, false));
            }

            auto* box = dynamic_cast<juce::ComboBox*> (harness.findChild ("langs"));
            ASSERT_NE (box, nullptr);

            // The selector is offered where it is shown, which today it is nowhere (it has no size).
            if (box->isVisible() && ! box->getBounds().isEmpty())
                expected.push_back (describe (juce::AccessibilityRole::comboBox, box->getTitle(), box->getText(), true, false));

            auto* bar = harness.findProgressBar();
            ASSERT_NE (bar, nullptr);
            EXPECT_EQ (bar->isVisible(), isTransferring (c.state));

            if (bar->isVisible())
            {
                const auto shown = paintedBarText (*bar);
                EXPECT_TRUE (shown.endsWith ("%")) << shown;
                expected.push_back (describe (juce::AccessibilityRole::progressBar, Line { TxtLoader::updatingText }.in (texts),
                                              shown, false, false));
            }

            for (const auto caption : c.buttons)
                expected.push_back (describe (juce::AccessibilityRole::button, texts.getText (caption), {}, true, caption == c.returnButton));

            EXPECT_EQ (elements, expected);

            //==========================================================================
            // The message as painted, glyph by glyph, is the message as read, character for
            // character.
            juce::StringArray readLines;

            for (auto* handler : handlers)
                if (handler->getRole() == juce::AccessibilityRole::staticText)
                    readLines.addLines (handler->getTitle());

            EXPECT_EQ (printedCharacters (readLines.joinIntoString ({})), printedCharacters (harness.messageText()))
                << "read against painted";

            // The buttons as painted: each shown one, and only those, under its painted caption;
            // the focus is the keyboard's, on the button Return presses.
            juce::StringArray paintedCaptions, readCaptions;

            for (auto* child : harness.component().getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->isVisible())
                    paintedCaptions.add (button->getButtonText() + (button->hasKeyboardFocus (false) ? " [focus]" : ""));

            for (auto* handler : handlers)
                if (handler->getRole() == juce::AccessibilityRole::button)
                    readCaptions.add (handler->getTitle() + (handler->hasFocus (false) ? " [focus]" : ""));

            paintedCaptions.sort (false);
            readCaptions.sort (false);
            EXPECT_EQ (readCaptions, paintedCaptions);

            // The screen was announced as it appeared in this slot: its whole message, urgently on
            // the screens that end an update.
            const auto message = lines.joinIntoString ("\n");
            const auto announced = std::find_if (heard.rbegin(), heard.rend(), [&message] (const Announcement& a) { return a.text == message; });

            ASSERT_NE (announced, heard.rend()) << "not announced: " << message;
            EXPECT_EQ (announced->priority, c.state == Complete || isResultCode (c.state) ? Priority::high : Priority::medium);
            EXPECT_EQ (harness.component().getAnnouncedMessage(), message);
        }
    }
}

//==============================================================================
// A whole update as a screen-reader user hears it without moving the focus: each screen's message
// once, as it appears, and in between the progress, at most once per 10 %, always forward.
TEST (ScreenAnnouncements, AnUpdateIsHeardScreenByScreenWithItsProgressAtMostOncePer10Percent)
{
    UpdaterHarness harness;
    const auto& texts = *TxtLoader::getInstance();

    // The first screen was announced as the component was made, before anyone could listen.
    EXPECT_EQ (harness.component().getAnnouncedMessage(),
               Line { TxtLoader::updateStartText }.in (texts) + "\n" + Line { TxtLoader::connectPromptText }.in (texts));

    juce::StringArray heard;
    harness.component().onAnnouncement = [&heard] (const juce::String& text, Priority priority)
    {
        const auto urgency = priority == Priority::high ? "high" : priority == Priority::medium ? "medium" : "low";
        heard.add (juce::String (urgency) + ": " + text);
    };

    ASSERT_TRUE (ready (harness));
    ASSERT_TRUE (harness.clickOk());
    ASSERT_TRUE (harness.awaitScreen (Complete, fullUpdateTimeoutMs));

    const auto line = [&texts] (int message) { return Line { message }.in (texts); };

    juce::StringArray screens, progress;

    for (const auto& h : heard)
        (h.startsWith ("low: ") ? progress : screens).add (h);

    const juce::StringArray expectedScreens
    {
        "medium: " + line (TxtLoader::introText) + "\n" + Line { TxtLoader::currentVersionText, "1", "02" }.in (texts)
            + "\n" + Line { TxtLoader::updateVersionText, "1", "10" }.in (texts),
        "medium: " + line (TxtLoader::updatingText) + "\n" + line (TxtLoader::pleaseWaitText),
        "high: " + line (TxtLoader::completeText)
    };

    EXPECT_EQ (screens, expectedScreens);

    // The progress comes between the transfer's screen and Complete, each in a tenth of its own.
    juce::StringArray inOrder { expectedScreens[0], expectedScreens[1] };
    inOrder.addArray (progress);
    inOrder.add (expectedScreens[2]);
    EXPECT_EQ (heard, inOrder);

    ASSERT_GE (progress.size(), 5) << heard.joinIntoString (" | ");
    EXPECT_LE (progress.size(), 10) << heard.joinIntoString (" | ");

    int lastTenth = 0;

    for (const auto& p : progress)
    {
        const auto percent = p.fromFirstOccurrenceOf ("low: ", false, false);
        EXPECT_TRUE (percent.endsWith ("%")) << p;
        EXPECT_GT (percent.getIntValue() / 10, lastTenth) << heard.joinIntoString (" | ");
        lastTenth = percent.getIntValue() / 10;
    }
}
