#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include "text/TxtLoader.h"

#include <vector>

//==============================================================================
// The screen's two tables, as plain functions of the update state: what the message area says
// and how the two buttons stand. refreshScreen lays them out; tests read them without a window.

// One block of the message area. The first block starts at y 20; a second one starts below the
// last glyph of the first. Each runs down to the bottom of the component.
struct MessageBlock
{
    juce::String text;
    bool bold = false;
    float x = 0.0f;
    float width = 0.0f;
};

inline bool operator== (const MessageBlock& a, const MessageBlock& b)
{
    return a.text == b.text && a.bold == b.bold && a.x == b.x && a.width == b.width;
}

// What the message texts are filled with, besides the current language's texts.
struct MessageFacts
{
    int imageStatus = 0;
    juce::String deviceVersionText;
    juce::String imageVersionText;
};

// The message area of a state, zero, one or two blocks, for a component `width` wide.
std::vector<MessageBlock> messageForState (int state, const TxtLoader& texts, const MessageFacts& facts, float width);

// The last line of every failure screen: the code as the "Error ID", four upper-case hex digits.
juce::String errorLine (int state);

//==============================================================================
// What a screen reader is given of the message area: a block's lines as painted, one after the
// other, without the blank lines that space them out and with a tab read as one space.
juce::String spokenText (const MessageBlock& block);

// The whole message area so, block after block: what is announced when a screen appears.
juce::String spokenMessage (const std::vector<MessageBlock>& blocks);

// True on the screens that end an update (Complete and every failure): their announcement
// interrupts whatever is being said.
bool isUrgentScreen (int state);

// The names of the elements that show no text of their own, in the current language: the
// failure screens' warning icon, and the progress bar.
juce::String warningIconName (const TxtLoader& texts);
juce::String progressBarName (const TxtLoader& texts);

//==============================================================================
enum class ButtonPlace
{
    unchanged,   // as the previous refresh left it
    hidden,
    right,
    left
};

struct ButtonSetting
{
    ButtonPlace place = ButtonPlace::unchanged;
    int caption = TxtLoader::blankText;   // a message number, for a button that is shown

    bool operator== (const ButtonSetting& other) const noexcept   { return place == other.place && caption == other.caption; }
};

struct ButtonSettings
{
    ButtonSetting ok;
    ButtonSetting cancel;

    bool operator== (const ButtonSettings& other) const noexcept  { return ok == other.ok && cancel == other.cancel; }
    bool operator!= (const ButtonSettings& other) const noexcept  { return ! operator== (other); }
};

ButtonSettings buttonsForState (int state);

// Where a button shown `right` or `left` stands in a component `width` x `height`: 100 x 20 with
// its bottom 20 above the component's, the right one 20 from the right edge, the left one 10
// left of that.
juce::Rectangle<int> buttonBounds (ButtonPlace place, int width, int height);
