/*
 * Checks the font a LangLookAndFeel gives a combo box and the installed family it settles on for a
 * face the machine lacks. The fixture tests hold one look and one box, and change the box's size,
 * its selection or TxtLoader's shared font table before asking for the font again. The family
 * tests first call the lookup with fixed lists, so their results do not depend on the machine. The
 * last test installs the look as JUCE's default and resolves real fonts through it, so it has to
 * restore that global state at its end.
 */
#include <gtest/gtest.h>
#include "look/LangLookAndFeel.h"
#include "text/TxtLoader.h"

namespace
{
    class LangLookAndFeelSelector : public ::testing::Test
    {
    protected:
        // Runs after each fixture test, so that a face written into the shared fontNames table
        // does not carry over into the next one.
        void TearDown() override    { TxtLoader::deleteInstance(); }

        LangLookAndFeel look;
        juce::ComboBox box { "langs" };
    };
}

//==============================================================================
TEST_F (LangLookAndFeelSelector, FontHeightIsFifteenAtMostAndScalesBelow)
{
    struct Case
    {
        int boxHeight;
        float fontHeight;
    };

    // The expected height is 0.85 of the box height, capped at 15: 20 gives 17 and 18 gives 15.3,
    // both cut to 15, while 16 gives 13.6 and 10 gives 8.5.
    const Case cases[] = { { 20, 15.0f }, { 18, 15.0f }, { 16, 13.6f }, { 10, 8.5f } };

    box.addItem ("English", 1);
    box.setSelectedId (1, juce::dontSendNotification);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.boxHeight);
        box.setSize (100, c.boxHeight);

        const auto font = look.getComboBoxFont (box);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight);
        EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
    }
}

TEST_F (LangLookAndFeelSelector, FaceIsTheSelectedSlotsFontOrEmptyWithoutASlot)
{
    struct Case
    {
        const char* label;
        int selectedId;       // 0: nothing selected
        const char* face;
    };

    // An id is one more than its slot, so ids 1 to 12 stand for slots 0 to 11 and 13 is the first
    // id past the last slot. JUCE keeps id 0 for no selection.
    const Case cases[] =
    {
        { "nothing selected", 0,  "" },
        { "first slot",       1,  "Verdana" },
        { "last slot",        12, "Verdana" },
        { "id above 12",      13, "" },
        { "id far above 12",  40, "" },
    };

    // Ids above 12 need real items too: for an id without an item the box reports 0 as selected,
    // and the last two cases would only repeat the first.
    for (int id = 1; id <= 40; ++id)
        box.addItem ("item " + juce::String (id), id);

    box.setSize (100, 20);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        box.setSelectedId (c.selectedId, juce::dontSendNotification);
        EXPECT_EQ (look.getComboBoxFont (box).getTypefaceName(), c.face);
    }
}

TEST_F (LangLookAndFeelSelector, FollowsTheFontTableOfTheTextHolder)
{
    box.addItem ("slot 4", 5);
    box.setSelectedId (5, juce::dontSendNotification);
    box.setSize (100, 20);

    // The look already exists when the entry changes, so the new face shows up only if the table
    // is read at the time of the call. Id 5 reads index 4.
    TxtLoader::getInstance()->fontNames[4] = "Some Face";
    EXPECT_EQ (look.getComboBoxFont (box).getTypefaceName(), "Some Face");
}

//==============================================================================
TEST (LangLookAndFeelFamilies, ResolvesMissingFamiliesToInstalledOnes)
{
    struct Case
    {
        const char* label;
        const char* wanted;
        juce::StringArray installed;
        const char* expected;
    };

    const juce::StringArray debian { "DejaVu Sans", "DejaVu Serif", "IPAGothic", "IPAPGothic" };
    const juce::StringArray latinOnly { "DejaVu Sans", "Nimbus Sans" };
    const juce::StringArray windows { "Verdana", "MS PGothic", "Arial" };

    // A wanted name found in the list is returned unchanged. Otherwise the two Japanese faces go
    // to their IPA counterparts if installed, anything else goes to DejaVu Sans, and the result is
    // empty when that is absent too. The lower-case "dejavu serif" does not match "DejaVu Serif"
    // and so ends at DejaVu Sans.
    const Case cases[] =
    {
        { "installed family kept",                "DejaVu Serif", debian,    "DejaVu Serif" },
        { "Verdana on Debian",                    "Verdana",      debian,    "DejaVu Sans" },
        { "Japanese proportional face",           "MS PGothic",   debian,    "IPAPGothic" },
        { "Japanese fixed face",                  "MS Gothic",    debian,    "IPAGothic" },
        { "Japanese face without IPA fonts",      "MS PGothic",   latinOnly, "DejaVu Sans" },
        { "Verdana where it exists",              "Verdana",      windows,   "Verdana" },
        { "MS PGothic where it exists",           "MS PGothic",   windows,   "MS PGothic" },
        { "names match exactly, as JUCE does",    "dejavu serif", debian,    "DejaVu Sans" },
        { "an empty name",                        "",             debian,    "DejaVu Sans" },
        { "nothing known installed",              "Verdana",      { "Nimbus Sans" }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (LangLookAndFeel::findInstalledFamily (c.wanted, c.installed), c.expected);
    }
}

// With LangLookAndFeel as the default look, as the main component installs it, the faces the
// program names must draw real glyphs on this system; a font that names none is drawn in the
// look's own default face.
TEST (LangLookAndFeelFamilies, TheProgramsFacesDrawGlyphsAsTheDefaultLook)
{
    LangLookAndFeel look;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&look);
    // Typefaces are cached across the process, so one resolved under an earlier look would
    // otherwise be handed out again without asking this one.
    juce::Typeface::clearTypefaceCache();

    struct Case
    {
        const char* label;
        juce::Font font;
    };

    const Case cases[] =
    {
        { "Verdana",                 juce::Font ("Verdana", 13.0f, juce::Font::plain) },
        { "Verdana bold",            juce::Font ("Verdana", 13.0f, juce::Font::bold) },
        { "MS PGothic",              juce::Font ("MS PGothic", 13.0f, juce::Font::plain) },
        { "default sans-serif",      juce::Font (13.0f) },
        { "default sans-serif bold", juce::Font (13.0f, juce::Font::bold) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (c.font, "OK", 0.0f, 20.0f);

        // Here -1 takes in all glyphs and false leaves out whitespace. The checks in this test are
        // EXPECTs, which do not return early, so the clean-up at the end is still reached after a
        // failure.
        EXPECT_FALSE (glyphs.getBoundingBox (0, -1, false).isEmpty());
    }

   #if ! JUCE_WINDOWS
    // Installed fonts differ between machines, so each group of exact names is checked only where
    // its substitute family is present.
    const auto installed = juce::Font::findAllTypefaceNames();

    if (installed.contains ("DejaVu Sans"))
    {
        EXPECT_EQ (juce::Font ("Verdana", 13.0f, juce::Font::plain).getTypefacePtr()->getName(), "DejaVu Sans");
        // Replacing the family must not lose the requested style.
        EXPECT_EQ (juce::Font ("Verdana", 13.0f, juce::Font::bold).getTypefacePtr()->getStyle(), "Bold");
    }

    if (installed.contains ("IPAPGothic"))
    {
        EXPECT_EQ (juce::Font ("MS PGothic", 13.0f, juce::Font::plain).getTypefacePtr()->getName(), "IPAPGothic");
        EXPECT_EQ (juce::Font (13.0f).getTypefacePtr()->getName(), "IPAPGothic");
    }
   #endif

    // The look is a local object, so it has to be withdrawn before it is destroyed; nullptr brings
    // back JUCE's own default. Clearing the cache again keeps typefaces chosen by this look out of
    // later tests.
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}
