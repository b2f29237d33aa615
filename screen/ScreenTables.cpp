/*
 * Turns an update state into message blocks, the strings spoken for them, and button settings,
 * which the screen refresh then lays out. Both state tables are chains of tests where the first
 * match wins, so a state that two tests accept gets the earlier row. Painting and speech share the
 * same blocks: layout keeps their line breaks and tab, while the spoken functions strip that
 * spacing. Nothing is stored between calls.
 */
#include "screen/ScreenTables.h"

#include "engine/UpdateState.h"
#include "screen/FormatMessage.h"

namespace
{
    // The version lines show the first character as the major part and the third and fourth as
    // the minor part, padded to two digits by the texts' "%02s".
    juce::String versionLine (const juce::String& format, const juce::String& versionText)
    {
        // "1.23" gives "1" and "23"; the character between them is skipped, whatever it is. A text
        // of two characters or fewer gives an empty minor part.
        return formatMessage (format, versionText.substring (0, 1), versionText.substring (2, 4), {}, {});
    }

    juce::String textWithProduct (const TxtLoader& texts, int number)
    {
        return formatMessage (texts.getText (number), texts.getText (TxtLoader::productText), {}, {}, {});
    }
}

juce::String errorLine (int state)
{
    // Only the digits are upper-cased, so "0x" keeps its small x: state 26 becomes "1a", "1A",
    // then "001A".
    return "\n\nError ID:\t0x" + formatMessage ("%04s", juce::String::toHexString (state).toUpperCase(), {}, {}, {});
}

std::vector<MessageBlock> messageForState (int state, const TxtLoader& texts, const MessageFacts& facts, float w)
{
    const auto text = [&texts] (int number) { return texts.getText (number); };
    const auto withProduct = [&texts] (int number) { return textWithProduct (texts, number); };

    // The failure texts stand right of the warning icon, which is drawn from x 20 to 84.
    const auto failure = [w] (const juce::String& message) { return MessageBlock { message, false, 105.0f, w - 125.0f }; };

    if (state == NoDevice)
        return { failure (withProduct (TxtLoader::notConnectedText) + errorLine (state)) };

    // Both blocks end 20 before the right edge: 20 + (w - 40) and 40 + (w - 60) each give w - 20.
    if (state == Idle)
        return { { text (TxtLoader::updateStartText) + "\n\n", true, 20.0f, w - 40.0f },
                 { text (TxtLoader::connectPromptText), false, 40.0f, w - 60.0f } };

    if (state == Ready)
    {
        // Without blocks the message area is empty, and announceScreen returns before it announces
        // anything.
        if (facts.imageStatus != ImageReady)
            return {};

        return { { withProduct (TxtLoader::introText), true, 20.0f, w - 40.0f },
                 { versionLine (text (TxtLoader::currentVersionText), facts.deviceVersionText) + "\n"
                     + versionLine (text (TxtLoader::updateVersionText), facts.imageVersionText),
                   false, 40.0f, w - 60.0f } };
    }

    if (isTransferring (state))
        return { { withProduct (TxtLoader::updatingText) + "\n\n", true, 35.0f, w - 20.0f },
                 { text (TxtLoader::pleaseWaitText), false, 35.0f, w - 60.0f } };

    if (state == Complete)
        return { { withProduct (TxtLoader::completeText) + "\n\n", false, 15.0f, w - 15.0f } };

    // Stands before the general result test, so a state that both accept gets the file error text.
    if (isImageResult (state))
        return { failure (text (TxtLoader::fileErrorText) + errorLine (state)) };

    if (isResultCode (state))
        return { failure (text (TxtLoader::errorText) + "\n" + text (TxtLoader::notUpdatedText) + errorLine (state)) };

    return {};
}

juce::String spokenText (const MessageBlock& block)
{
    juce::StringArray lines;
    // "\n\nError ID:\t0x001A" ends up as "Error ID: 0x001A".
    lines.addLines (block.text.replaceCharacter ('\t', ' '));
    lines.trim();
    lines.removeEmptyStrings();
    return lines.joinIntoString ("\n");
}

juce::String spokenMessage (const std::vector<MessageBlock>& blocks)
{
    juce::StringArray parts;

    for (const auto& block : blocks)
        parts.add (spokenText (block));

    // A block with nothing to say would otherwise leave an empty line in the joined text.
    parts.removeEmptyStrings();
    return parts.joinIntoString ("\n");
}

bool isUrgentScreen (int state)
{
    return state == Complete || isResultCode (state);
}

juce::String warningIconName (const TxtLoader& texts)
{
    return texts.getText (TxtLoader::attentionText);
}

juce::String progressBarName (const TxtLoader& texts)
{
    return textWithProduct (texts, TxtLoader::updatingText);
}

//==============================================================================
ButtonSettings buttonsForState (int state)
{
    if (isResultCode (state))
        return { { ButtonPlace::hidden }, { ButtonPlace::right, TxtLoader::closeText } };

    if (state == Idle)
        return { { ButtonPlace::right, TxtLoader::okText }, { ButtonPlace::left, TxtLoader::cancelText } };

    // startIsShown compares the shown buttons with this row, so no other state may return the same
    // settings.
    if (state == Ready)
        return { { ButtonPlace::right, TxtLoader::startText }, { ButtonPlace::left, TxtLoader::closeText } };

    if (isTransferring (state))
        return { { ButtonPlace::hidden }, { ButtonPlace::hidden } };

    // Cancel keeps what the previous refresh gave it: hidden, when a transfer screen came before.
    if (state == Complete)
        return { { ButtonPlace::right, TxtLoader::okText }, { ButtonPlace::unchanged } };

    return {};
}

juce::Rectangle<int> buttonBounds (ButtonPlace place, int width, int height)
{
    constexpr int buttonWidth = 100, buttonHeight = 20, margin = 20, gap = 10;

    const auto rightX = width - margin - buttonWidth;
    // In a component 400 wide, rightX is 280 and the left button starts at 170. Any place but left
    // gets the right position, so callers deal with hidden and unchanged first.
    const auto x = place == ButtonPlace::left ? rightX - gap - buttonWidth : rightX;

    return { x, height - margin - buttonHeight, buttonWidth, buttonHeight };
}
