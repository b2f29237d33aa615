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

// "Error ID:", a tab, then the code: the tab always leaves a visible gap, even where the font
// engine gives a tab no width of its own.
TEST (MessageLayout, ErrorCodeStandsApartFromItsLabel)
{
    SIM_Reset();
    const auto emptyFolder = juce::File::createTempFile ("updater-layout");
    ASSERT_TRUE (emptyFolder.createDirectory());

    {
        juce::Component parent;
        MainComponent component;
        component.setImageFolder (emptyFolder);
        parent.addAndMakeVisible (component);
        component.setSize (456, 154);

        for (auto* child : component.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && child->getName() == "OK")
                component.buttonClicked (button);

        ASSERT_EQ (component.getUpdateState(), ImageMissing);

        auto& glyphs = component.getMessageGlyphs();
        const auto tab = indexOfGlyph (glyphs, '\t');
        ASSERT_GT (tab, 0);
        ASSERT_LT (tab + 1, glyphs.getNumGlyphs());

        const auto& colon = glyphs.getGlyph (tab - 1);
        const auto& code = glyphs.getGlyph (tab + 1);
        EXPECT_EQ (colon.getCharacter(), (juce::juce_wchar) ':');
        EXPECT_EQ (code.getCharacter(), (juce::juce_wchar) '0');
        EXPECT_FLOAT_EQ (code.getBaselineY(), colon.getBaselineY());
        EXPECT_GE (code.getLeft() - colon.getRight(), 4.0f);
    }

    emptyFolder.deleteRecursively();
}
