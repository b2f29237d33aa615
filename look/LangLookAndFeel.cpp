#include "look/LangLookAndFeel.h"
#include "text/TxtLoader.h"

namespace
{
    constexpr float maxComboBoxFontHeight = 15.0f;

    struct FamilySubstitute
    {
        const char* windowsFamily;
        const char* installedFamily;
    };

    // The Japanese Windows faces and the IPA faces of the same design (proportional or fixed).
    const FamilySubstitute japaneseSubstitutes[] =
    {
        { "MS PGothic",   "IPAPGothic" },
        { "MS UI Gothic", "IPAPGothic" },
        { "Meiryo",       "IPAPGothic" },
        { "MS Gothic",    "IPAGothic" }
    };

    const char* const latinSansFamily = "DejaVu Sans";
}

//==============================================================================
LangLookAndFeel::LangLookAndFeel()
{
    setDefaultSansSerifTypefaceName (sansSerifFamily);
}

LangLookAndFeel::~LangLookAndFeel() = default;

juce::Font LangLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    const auto height = juce::jmin ((float) box.getHeight() * 0.85f, maxComboBoxFontHeight);

    // Item ids are slot + 1, so the selector names each language in that language's own face.
    const auto slot = box.getSelectedId() - 1;

    return juce::Font (TxtLoader::getInstance()->getFontName (slot), height, juce::Font::plain);
}

//==============================================================================
juce::String LangLookAndFeel::findInstalledFamily (const juce::String& wantedFamily, const juce::StringArray& installedFamilies)
{
    if (wantedFamily.isNotEmpty() && installedFamilies.contains (wantedFamily))
        return wantedFamily;

    for (const auto& substitute : japaneseSubstitutes)
        if (wantedFamily == substitute.windowsFamily && installedFamilies.contains (substitute.installedFamily))
            return substitute.installedFamily;

    if (installedFamilies.contains (latinSansFamily))
        return latinSansFamily;

    return {};
}

#if ! JUCE_WINDOWS
juce::Typeface::Ptr LangLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    const auto wanted = font.getTypefaceName();

    const auto isPlaceholder = wanted == juce::Font::getDefaultSansSerifFontName()
                            || wanted == juce::Font::getDefaultSerifFontName()
                            || wanted == juce::Font::getDefaultMonospacedFontName();

    if (isPlaceholder)
    {
        auto typeface = juce::LookAndFeel_V2::getTypefaceForFont (font);

        // A face that was found carries its family name; an empty one means the default sans-serif
        // face of this look is not installed: ask for the face that stands in for it.
        if (typeface != nullptr && typeface->getName().isNotEmpty())
            return typeface;

        juce::Font substitute (font);
        const auto family = findInstalledFamily (sansSerifFamily, installed);

        if (family.isNotEmpty())
            substitute.setTypefaceName (family);

        return juce::Font::getDefaultTypefaceForFont (substitute);
    }

    const auto family = findInstalledFamily (wanted, installed);
    juce::Font resolved (font);
    resolved.setTypefaceName (family.isNotEmpty() ? family : juce::Font::getDefaultSansSerifFontName());

    // Font::getDefaultTypefaceForFont keeps the style (bold) when the family has it, and takes
    // the family's first style when it has not.
    return juce::Font::getDefaultTypefaceForFont (resolved);
}
#endif
