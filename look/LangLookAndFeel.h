#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The program's default look. The language selector's text is drawn in the typeface of the
    language slot it names; a font that names no family is drawn in `sansSerifFamily`; everything
    else is LookAndFeel_V2's.

    Off Windows the typefaces the program names ("Verdana", "MS PGothic") are usually not
    installed, and JUCE there matches family names exactly and draws nothing for a missing one.
    As the default look sees every font first, it resolves such names to an installed family.
*/
class LangLookAndFeel final : public juce::LookAndFeel_V2
{
public:
    LangLookAndFeel();
    ~LangLookAndFeel() override;

    /** The default sans-serif face of this look, set by its constructor. */
    static constexpr const char* sansSerifFamily = "MS PGothic";

    juce::Font getComboBoxFont (juce::ComboBox&) override;

   #if ! JUCE_WINDOWS
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
   #endif

    /** The installed family to draw a wanted family in: the family itself when it is installed,
        a Japanese face for the Japanese Windows faces, otherwise a Latin sans-serif face. Empty
        when none of these is installed (JUCE's own default sans-serif choice then applies).
    */
    static juce::String findInstalledFamily (const juce::String& wantedFamily, const juce::StringArray& installedFamilies);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LangLookAndFeel)
};
