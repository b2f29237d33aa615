#include "MainComponent.h"
#include "FormatMessage.h"
#include "../text/TxtLoader.h"

namespace
{
    constexpr float messageFontHeight = 13.0f;

    juce::String errorLine (int state)
    {
        return "\n\nError ID:\t0x" + formatMessage ("%04s", juce::String::toHexString (state).toUpperCase(), {}, {}, {});
    }

    // The version lines show the first character as the major part and the third and fourth as
    // the minor part, padded to two digits by the texts' "%02s".
    juce::String versionLine (const juce::String& format, const juce::String& versionText)
    {
        return formatMessage (format, versionText.substring (0, 1), versionText.substring (2, 4), {}, {});
    }
}

void MainComponent::layOutBlock (const juce::String& text, bool bold, float x, float y, float width, float height)
{
    const juce::Font font (TxtLoader::getInstance()->getCurrentFontName(), messageFontHeight,
                           bold ? juce::Font::bold : juce::Font::plain);

    const auto first = messageGlyphs.getNumGlyphs();
    messageGlyphs.addFittedText (font, text, x, y, width, height,
                                 juce::Justification::topLeft, (int) (height / messageFontHeight), 0.7f);

    // Some font engines (GDI among them) lay a tab out with no width at all, which would run
    // "Error ID:" and its code together: such a tab gets the width of two spaces.
    const auto tabGap = 2.0f * font.getStringWidthFloat (" ");

    for (int i = first; i < messageGlyphs.getNumGlyphs(); ++i)
    {
        const auto& tab = messageGlyphs.getGlyph (i);

        if (tab.getCharacter() != '\t' || tab.getRight() - tab.getLeft() > 0.5f)
            continue;

        const auto baseline = tab.getBaselineY();
        auto end = i + 1;

        while (end < messageGlyphs.getNumGlyphs() && messageGlyphs.getGlyph (end).getBaselineY() == baseline)
            ++end;

        messageGlyphs.moveRangeOfGlyphs (i + 1, end - i - 1, tabGap, 0.0f);
    }
}

juce::String MainComponent::getMessageText()
{
    juce::String text;

    for (int i = 0; i < messageGlyphs.getNumGlyphs(); ++i)
        text << juce::String::charToString (messageGlyphs.getGlyph (i).getCharacter());

    return text;
}

float MainComponent::bottomOfMessage()
{
    // The second block starts below the last glyph of the first, whitespace included, so the
    // line breaks that end the first block leave their blank line. A first block without glyphs
    // lets the second start at the top of the message area.
    const auto count = messageGlyphs.getNumGlyphs();

    if (count == 0)
        return 20.0f;

    // The glyph's own box, not the arrangement's bounding box: a line break may be laid out with
    // no width (GDI does so), and a bounding box ignores empty boxes, losing the blank line.
    return messageGlyphs.getGlyph (count - 1).getBounds().getBottom();
}

void MainComponent::refreshScreen()
{
    auto* text = TxtLoader::getInstance();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    juce::Font::setFallbackFontName (text->getCurrentFontName());

    if (auto* parent = getParentComponent())
        parent->setName (text->getText (TxtLoader::programText));

    messageGlyphs.clear();

    const auto product = text->getText (TxtLoader::productText);
    const auto secondBlock = [&] (const juce::String& blockText, float x, float width)
    {
        const auto below = bottomOfMessage();
        layOutBlock (blockText, false, x, below, width, h - below);
    };

    auto state = updateState.load();

    if (state == NoDevice)
    {
        layOutBlock (formatMessage (text->getText (TxtLoader::notConnectedText), product, {}, {}, {}) + errorLine (state),
                     false, 105.0f, 20.0f, w - 125.0f, h - 20.0f);
    }
    else if (state == Idle)
    {
        layOutBlock (text->getText (TxtLoader::updateStartText) + "\n\n", true, 20.0f, 20.0f, w - 40.0f, h - 20.0f);
        secondBlock (text->getText (TxtLoader::connectPromptText), 40.0f, w - 60.0f);
    }
    else if (state == Ready)
    {
        if (imageStatus == ImageReady)
        {
            layOutBlock (formatMessage (text->getText (TxtLoader::introText), product, {}, {}, {}),
                         true, 20.0f, 20.0f, w - 40.0f, h - 20.0f);
            secondBlock (versionLine (text->getText (TxtLoader::currentVersionText), deviceVersionText) + "\n"
                           + versionLine (text->getText (TxtLoader::updateVersionText), imageVersionText),
                         40.0f, w - 60.0f);
        }
    }
    else if (state >= BlockBegin && state <= FinishWait)
    {
        layOutBlock (formatMessage (text->getText (TxtLoader::updatingText), product, {}, {}, {}) + "\n\n",
                     true, 35.0f, 20.0f, w - 20.0f, h - 20.0f);
        secondBlock (text->getText (TxtLoader::pleaseWaitText), 35.0f, w - 60.0f);
    }
    else if (state == Complete)
    {
        layOutBlock (formatMessage (text->getText (TxtLoader::completeText), product, {}, {}, {}) + "\n\n",
                     false, 15.0f, 20.0f, w - 15.0f, h - 20.0f);
    }
    else if (isImageResult (state))
    {
        layOutBlock (text->getText (TxtLoader::fileErrorText) + errorLine (state),
                     false, 105.0f, 20.0f, w - 125.0f, h - 20.0f);
    }
    else if (isResultCode (state))
    {
        layOutBlock (text->getText (TxtLoader::errorText) + "\n" + text->getText (TxtLoader::notUpdatedText) + errorLine (state),
                     false, 105.0f, 20.0f, w - 125.0f, h - 20.0f);
    }

    state = updateState.load();

    if (state == Idle)
    {
        languageBox->setSelectedId (text->language + 1, juce::sendNotificationAsync);
        languageBox->setVisible (true);
        languageBox->resized();
    }
    else
    {
        languageBox->setVisible (false);
    }

    state = updateState.load();

    if (state >= BlockBegin && state <= FinishWait)
    {
        progressBar->setVisible (true);

        if (sectionShown.load() == 0)
            progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xfffa32c8));
        else if (! firstSectionPrepared.load())
            progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff080808));
    }
    else
    {
        progressBar->setVisible (false);
    }

    const auto fontName = text->getCurrentFontName();
    okButton->setFontName (fontName);
    cancelButton->setFontName (fontName);

    state = updateState.load();
    const auto right = juce::Rectangle<int> ((int) w - 120, (int) h - 40, 100, 20);
    const auto left  = juce::Rectangle<int> ((int) w - 230, (int) h - 40, 100, 20);

    const auto place = [] (RididButton& button, const juce::String& caption, juce::Rectangle<int> bounds)
    {
        button.setVisible (true);
        button.setTextAndRepaint (caption);
        button.setBounds (bounds);
    };

    if (isResultCode (state))
    {
        okButton->setVisible (false);
        place (*cancelButton, text->getText (TxtLoader::closeText), right);
    }
    else if (state == Idle)
    {
        place (*okButton, text->getText (TxtLoader::okText), right);
        place (*cancelButton, text->getText (TxtLoader::cancelText), left);
    }
    else if (state == Ready)
    {
        place (*okButton, text->getText (TxtLoader::startText), right);
        place (*cancelButton, text->getText (TxtLoader::closeText), left);
    }
    else if (state >= BlockBegin && state <= FinishWait)
    {
        okButton->setVisible (false);
        cancelButton->setVisible (false);
    }
    else if (state == Complete)
    {
        place (*okButton, text->getText (TxtLoader::okText), right);
    }

    repaint();
}
