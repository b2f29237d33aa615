#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Holds the texts of the current language slot: every message the screen shows, the font each
    slot is drawn in and the names the language selector offers.

    There is one instance at a time, created by the first getInstance() (which also picks the
    start-up slot from the user's language and the installed locales) and destroyed by
    deleteInstance(). Message thread only.
*/
class TxtLoader
{
public:
    static constexpr int numSlots = 12;

    /** The message numbers, in table order. */
    enum MessageNumber
    {
        blankText = 0,
        brandText,
        productText,
        programText,
        okText,
        startText,
        cancelText,
        closeText,
        updateStartText,
        connectPromptText,
        fileErrorText,
        notConnectedText,
        introText,
        currentVersionText,
        updateVersionText,
        updatingText,
        pleaseWaitText,
        completeText,
        errorText,
        notUpdatedText,
        transferDoneText,
        attentionText,

        numMessages
    };

    /** What load() copies from the tables. */
    enum LoadKind
    {
        loadFontNames = 1,
        loadMessageTexts = 4
    };

    /** Builds a holder with no slot chosen yet (language == numSlots) and the font and language
        names loaded. getInstance() is the normal way in; tests may build their own.
    */
    TxtLoader();
    virtual ~TxtLoader();

    //==============================================================================
    /** Returns the single instance, building it and detecting the start-up slot first if there
        is none.
    */
    static TxtLoader* getInstance();

    /** Destroys the single instance, if any; the next getInstance() builds and detects afresh. */
    static void deleteInstance();

    //==============================================================================
    /** The text of a message in the current slot (empty for a number outside the table). */
    const juce::String& getText (int messageNumber) const;

    /** The font face name of a slot, or an empty text for a slot outside 0..11. */
    const juce::String& getFontName (int slot) const;

    /** The font face name of the current slot, or an empty text when no slot is chosen. */
    const juce::String& getCurrentFontName() const;

    /** The display name of a slot, or an empty text for a slot outside 0..11. */
    const juce::String& getLanguageName (int slot) const;

    /** Switches to another slot and reloads the messages; a slot outside 0..11, or the current
        one, changes nothing.
    */
    void setLanguage (int slot);

    /** Copies one kind of table (see LoadKind) into this holder; other kinds do nothing. */
    void load (int kind);

    /** Marks the installed slots and returns the slot to start with. */
    int detectLanguage();

    //==============================================================================
    /** Marks every slot from 1 to 11 whose language matches the last two characters of one
        installed-locale string (as EnumSystemLocalesA hands them over, e.g. "00000409").
        A null or too short string marks nothing; slot 0 is not touched.
    */
    static void markInstalledSlots (const char* localeString, juce::uint8* installedFlags);

    /** Chooses the start-up slot for a user language identifier, given the installed flags. */
    static int chooseSlot (juce::uint16 languageId, const juce::uint8* installedFlags);

    //==============================================================================
    int language = numSlots;                   // current slot; numSlots until detection
    juce::String emptyText;
    juce::uint8 installed[numSlots] {};        // nonzero: the slot may be chosen on this system
    juce::String fontNames[numSlots];
    juce::String languageNames[numSlots];
    juce::String messageTexts[numMessages];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TxtLoader)
};
