#include <gtest/gtest.h>

#include "screen/MainComponent.h"
#include "simulator/SimulatorControl.h"

namespace
{
    int indexOfGlyph (juce::GlyphArrangement& glyphs, juce::juce_wchar character, int from = 0)
    {
        for (int i = from; i < glyphs.getNumGlyphs(); ++i)
            if (glyphs.getGlyph (i).getCharacter() == character)
                return i;

        return -1;
    }
}

// The second block of a message starts below the first one's line breaks, so the blank line the
// first block ends with shows, whatever width the font gives a line break.
TEST (MessageLayout, IdlePromptStartsBelowTheBlankLine)
{
    SIM_Reset();
    juce::Component parent;
    MainComponent component;
    parent.addAndMakeVisible (component);
    component.setSize (456, 154);

    auto& glyphs = component.getMessageGlyphs();
    const auto title = indexOfGlyph (glyphs, 'U');
    const auto prompt = indexOfGlyph (glyphs, 'P');
    ASSERT_GE (title, 0);
    ASSERT_GT (prompt, title);

    const auto titleLine = glyphs.getGlyph (title).getBaselineY();
    const auto promptLine = glyphs.getGlyph (prompt).getBaselineY();

    EXPECT_NEAR (glyphs.getGlyph (title).getLeft(), 20.0f, 0.5f);
    EXPECT_NEAR (glyphs.getGlyph (prompt).getLeft(), 40.0f, 0.5f);
    EXPECT_GE (promptLine - titleLine, 2.0f * 13.0f);
    EXPECT_LT (promptLine - titleLine, 4.0f * 13.0f);
}
