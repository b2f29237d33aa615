/*
 * Keeps one slot's messages, plus the font and language names of every slot, as copies of the
 * built-in tables. The constructor copies the names; messages wait until a slot is known, because
 * load() indexes their table with language. The first getInstance() builds the holder, has
 * detectLanguage() flag the installed locales and choose a slot, then loads that slot's messages;
 * setLanguage() repeats the last step for another slot. The getters return references into the
 * holder, so a slot change alters the text behind them and deleteInstance() leaves them dangling.
 */
#include "text/TxtLoader.h"
#include "text/TxtTables.h"
#include "platform/WinApi.h"

namespace
{
    TxtLoader* singleInstance = nullptr;

    // EnumSystemLocalesA takes a plain callback with no user argument, so the holder being
    // detected is reached through this pointer for the length of the enumeration.
    TxtLoader* loaderBeingDetected = nullptr;

    // TRUE asks Windows for the next locale and FALSE ends the enumeration, so each installed
    // locale adds its marks to the same set of flags.
    BOOL CALLBACK collectInstalledLocale (LPSTR localeString)
    {
        if (localeString == nullptr || loaderBeingDetected == nullptr)
            return FALSE;

        TxtLoader::markInstalledSlots (localeString, loaderBeingDetected->installed);
        return TRUE;
    }

    bool isSlot (int slot) noexcept
    {
        return slot >= 0 && slot < TxtLoader::numSlots;
    }

    // chooseSlot() reaches this slot by number and not through languageIdTable, so moving the
    // traditional texts to another slot means changing this constant too.
    constexpr int traditionalChineseSlot = 9;

    // Chinese of Hong Kong, Macao, Singapore, and Traditional Chinese: the users who read the
    // traditional characters of slot 9 rather than the simplified ones.
    bool prefersTraditionalChinese (juce::uint16 languageId) noexcept
    {
        return languageId == 0x0C04 || languageId == 0x1404 || languageId == 0x1004 || languageId == 0x7C04;
    }
}

//==============================================================================
TxtLoader::TxtLoader()
{
    // Messages cannot be loaded here: language is still numSlots, one past the last column of the
    // message tables.
    load (loadFontNames);

    for (int slot = 0; slot < numSlots; ++slot)
        languageNames[slot] = languageNameTable[slot];
}

TxtLoader::~TxtLoader() = default;

//==============================================================================
TxtLoader* TxtLoader::getInstance()
{
    if (singleInstance == nullptr)
    {
        singleInstance = new TxtLoader();

        const auto slot = singleInstance->detectLanguage();

        // chooseSlot() returns a slot of the table, so this holds after detection; the test keeps
        // numSlots, which stands for no slot, away from load().
        if (slot < numSlots)
        {
            // language has to be set before the load, which reads it to pick the column.
            singleInstance->language = slot;
            singleInstance->load (loadMessageTexts);
        }
    }

    return singleInstance;
}

void TxtLoader::deleteInstance()
{
    // Deleting a null pointer does nothing, so a call without an instance has no effect. Clearing
    // the pointer is what makes the next getInstance() build again.
    delete singleInstance;
    singleInstance = nullptr;
}

//==============================================================================
const juce::String& TxtLoader::getText (int messageNumber) const
{
    // The returned reference must outlive the call, so a number outside the table gets the member
    // emptyText and not a temporary.
    return (messageNumber >= 0 && messageNumber < numMessages) ? messageTexts[messageNumber] : emptyText;
}

const juce::String& TxtLoader::getFontName (int slot) const
{
    return isSlot (slot) ? fontNames[slot] : emptyText;
}

const juce::String& TxtLoader::getCurrentFontName() const
{
    // With no slot chosen, language is 12, which fails isSlot() and gives the empty text.
    return getFontName (language);
}

const juce::String& TxtLoader::getLanguageName (int slot) const
{
    return isSlot (slot) ? languageNames[slot] : emptyText;
}

void TxtLoader::setLanguage (int slot)
{
    // Before detection language is 12, so any valid slot counts as a change and loads the
    // messages.
    if (isSlot (slot) && slot != language)
    {
        language = slot;
        load (loadMessageTexts);
    }
}

void TxtLoader::load (int kind)
{
    if (kind == loadFontNames)
    {
        for (int slot = 0; slot < numSlots; ++slot)
            fontNames[slot] = fontTable[slot];
    }
    else if (kind == loadMessageTexts)
    {
        // Checked in debug builds only. Callers set language to 0..11 first, as getInstance() and
        // setLanguage() do.
        jassert (isSlot (language));

        for (int message = 0; message < numMessages; ++message)
            messageTexts[message] = messageTables[message][language];
    }
}

//==============================================================================
int TxtLoader::detectLanguage()
{
    // Slot 0 is the fallback and counts as installed whatever Windows reports. The other flags are
    // cleared so that a second detection does not keep marks from the first.
    installed[0] = 1;

    for (int slot = 1; slot < numSlots; ++slot)
        installed[slot] = 0;

    // The callback runs inside EnumSystemLocalesA, so the pointer is needed just for that call. If
    // no locale marks a slot, slot 0 stays the only one flagged and chooseSlot() returns 0.
    loaderBeingDetected = this;
    EnumSystemLocalesA (collectInstalledLocale, LCID_INSTALLED);
    loaderBeingDetected = nullptr;

    return chooseSlot ((juce::uint16) GetUserDefaultLangID(), installed);
}

void TxtLoader::markInstalledSlots (const char* localeString, juce::uint8* installedFlags)
{
    if (localeString == nullptr)
        return;

    const juce::String locale (localeString);

    if (locale.length() < 2)
        return;

    const auto primaryLanguage = locale.getLastCharacters (2);

    // An identifier of 0x0409 is cut to 0x09, printed as "9" and padded to "09", which equals the
    // end of "00000409". Without the padding a one-digit value could not match two characters. The
    // loop goes on after a match, since several slots may share a primary language.
    for (int slot = 1; slot < numSlots; ++slot)
        if (primaryLanguage.equalsIgnoreCase (juce::String::toHexString (languageIdTable[slot] & 0xff).paddedLeft ('0', 2)))
            installedFlags[slot] = 1;
}

int TxtLoader::chooseSlot (juce::uint16 languageId, const juce::uint8* installedFlags)
{
    const auto primaryLanguage = languageId & 0xff;

    // Chinese is settled before the table search because one primary language covers both scripts
    // and the search compares just the low byte. For 0x0C04 the result is slot 9 if it is flagged
    // and 0 if not; for 0x0804 it is 0.
    if (primaryLanguage == 0x04)
    {
        if (prefersTraditionalChinese (languageId))
            return installedFlags[traditionalChineseSlot] != 0 ? traditionalChineseSlot : 0;

        return 0;
    }

    // The first slot with the same primary language decides, even when it is not flagged: the
    // result is then 0, and later matches are not tried. With every entry 0x0409, an English user
    // gets slot 0 on the first pass, while 0x040C (French) matches nothing and reaches the final
    // return.
    for (int slot = 0; slot < numSlots; ++slot)
        if ((languageIdTable[slot] & 0xff) == primaryLanguage)
            return installedFlags[slot] != 0 ? slot : 0;

    return 0;
}
