#include "screen/MainComponent.h"
#include "look/ScreenColours.h"
#include "screen/ScreenTables.h"
#include "text/TxtLoader.h"

namespace
{
    constexpr float messageFontHeight = 13.0f;

    // Where the message area's first block starts, and a second one without a first before it.
    constexpr float messageTop = 20.0f;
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
    widenEmptyTabs (first, 2.0f * font.getStringWidthFloat (" "));
}

void MainComponent::widenEmptyTabs (int firstGlyph, float tabGap)
{
    for (int i = firstGlyph; i < messageGlyphs.getNumGlyphs(); ++i)
    {
        const auto& tab = messageGlyphs.getGlyph (i);

        if (tab.getCharacter() != '\t' || tab.getRight() - tab.getLeft() > 0.5f)
            continue;

        // What follows the tab on its line moves right by the gap.
        const auto baseline = tab.getBaselineY();
        auto end = i + 1;

        while (end < messageGlyphs.getNumGlyphs() && messageGlyphs.getGlyph (end).getBaselineY() == baseline)
            ++end;

        messageGlyphs.moveRangeOfGlyphs (i + 1, end - i - 1, tabGap, 0.0f);
    }
}

void MainComponent::describeMessage (const std::vector<MessageBlock>& blocks, const std::vector<juce::Rectangle<float>>& areas)
{
    while (messageElements.size() < blocks.size())
    {
        messageElements.push_back (std::make_unique<AccessibleText>());
        addChildComponent (messageElements.back().get());
    }

    for (size_t i = 0; i < messageElements.size(); ++i)
    {
        auto& element = *messageElements[i];
        const auto spoken = i < blocks.size() ? spokenText (blocks[i]) : juce::String();

        element.setText (spoken);
        element.setExplicitFocusOrder (messageReadingOrder + (int) i);

        if (spoken.isNotEmpty())
            element.setBounds (areas[i].getSmallestIntegerContainer());

        element.setVisible (spoken.isNotEmpty());
    }
}

void MainComponent::announceScreen (const std::vector<MessageBlock>& blocks, int state)
{
    const auto message = spokenMessage (blocks);

    if (message.isEmpty() || message == announcedMessage)
        return;

    announcedMessage = message;
    announce (message, isUrgentScreen (state) ? AnnouncementPriority::high : AnnouncementPriority::medium);
    progressSpeech.restart (UpdateProgressBar::percentShown (progressShown));

    if (auto* handler = getTopLevelComponent()->getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

void MainComponent::announceProgress()
{
    if (! progressBar->isVisible() || ! isTransferring (updateState.load()))
        return;

    if (progressSpeech.shouldTell (UpdateProgressBar::percentShown (progressShown)))
        announce (UpdateProgressBar::percentText (progressShown), AnnouncementPriority::low);
}

void MainComponent::announce (const juce::String& text, AnnouncementPriority urgency)
{
    if (onAnnouncement != nullptr)
        onAnnouncement (text, urgency);
    else
        juce::AccessibilityHandler::postAnnouncement (text, urgency);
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
        return messageTop;

    // The glyph's own box, not the arrangement's bounding box: a line break may be laid out with
    // no width (GDI does so), and a bounding box ignores empty boxes, losing the blank line.
    return messageGlyphs.getGlyph (count - 1).getBounds().getBottom();
}

void MainComponent::refreshScreen()
{
    auto* text = TxtLoader::getInstance();

    juce::Font::setFallbackFontName (text->getCurrentFontName());

    // Screen readers call the window by the title it shows.
    if (auto* parent = getParentComponent())
    {
        parent->setName (text->getText (TxtLoader::programText));
        setAccessibleTitle (*parent, parent->getName());
    }

    // Each part reads the state anew: a worker's change in the middle of a refresh shows in the
    // parts after it, and the refresh the worker requests next puts the whole screen right.
    showMessage (*text);
    showIconAndSelector (*text);
    showProgressBar (*text);
    showButtons (*text);

    repaint();
}

void MainComponent::showMessage (const TxtLoader& text)
{
    const auto state = updateState.load();
    const auto blocks = messageForState (state, text, { session.imageStatus, session.deviceVersionText, session.imageVersionText },
                                         (float) getWidth());

    describeMessage (blocks, layOutMessage (blocks));
    announceScreen (blocks, state);
}

std::vector<juce::Rectangle<float>> MainComponent::layOutMessage (const std::vector<MessageBlock>& blocks)
{
    const auto h = (float) getHeight();
    const auto fontName = TxtLoader::getInstance()->getCurrentFontName();

    // The worker asks for a refresh on every pass, up to a thousand a second while the Ready
    // screen waits for the person: the same message in the same font and space is laid out once.
    if (blocks == laidOut.blocks && fontName == laidOut.fontName && h == laidOut.height)
        return laidOut.areas;

    std::vector<juce::Rectangle<float>> blockAreas;

    messageGlyphs.clear();

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto y = i == 0 ? messageTop : bottomOfMessage();
        const auto first = messageGlyphs.getNumGlyphs();
        layOutBlock (blocks[i].text, blocks[i].bold, blocks[i].x, y, blocks[i].width, h - y);
        blockAreas.push_back (messageGlyphs.getBoundingBox (first, messageGlyphs.getNumGlyphs() - first, false));
    }

    laidOut = { blocks, fontName, h, blockAreas };
    return blockAreas;
}

void MainComponent::showIconAndSelector (const TxtLoader& text)
{
    warningIcon->setVisible (isResultCode (updateState.load()));
    setAccessibleTitle (*warningIcon, warningIconName (text));

    if (updateState.load() == Idle)
    {
        languageBox->setSelectedId (text.language + 1, juce::sendNotificationAsync);
        languageBox->setVisible (true);
        languageBox->resized();
    }
    else
    {
        languageBox->setVisible (false);
    }
}

void MainComponent::showProgressBar (const TxtLoader& text)
{
    if (! isTransferring (updateState.load()))
    {
        progressBar->setVisible (false);
        return;
    }

    progressBar->setVisible (true);
    setAccessibleTitle (*progressBar, progressBarName (text));

    if (session.sectionShown.load() == 0)
        progressBar->setColour (juce::ProgressBar::backgroundColourId, ScreenColours::barFromFirstSection);
    else if (! session.firstSectionPrepared.load())
        progressBar->setColour (juce::ProgressBar::backgroundColourId, ScreenColours::barFromLaterSection);
}

void MainComponent::showButtons (const TxtLoader& text)
{
    const auto fontName = text.getCurrentFontName();
    okButton->setFontName (fontName);
    cancelButton->setFontName (fontName);

    const auto settings = buttonsForState (updateState.load());

    // A new screen: a press begun on the last one must not act here, and Start waits a moment.
    if (settings != shownButtons)
    {
        shownButtons = settings;
        okButton->voidPressInProgress();
        cancelButton->voidPressInProgress();
        startGuard.restart (clock->millisecondCounter());
    }

    const auto apply = [&] (RididButton& button, const ButtonSetting& setting)
    {
        if (setting.place == ButtonPlace::unchanged)
            return;

        if (setting.place == ButtonPlace::hidden)
        {
            button.setVisible (false);
            return;
        }

        button.setVisible (true);
        button.setTextAndRepaint (text.getText (setting.caption));
        button.setBounds (buttonBounds (setting.place, getWidth(), getHeight()));
    };

    apply (*okButton, settings.ok);
    apply (*cancelButton, settings.cancel);
}
