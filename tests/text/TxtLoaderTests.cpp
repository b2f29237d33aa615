/*
 * Checks how TxtLoader picks a language slot, loads that slot's texts and shares one instance. The
 * detection tests feed locale strings through markInstalledSlots into a flag array, which
 * chooseSlot then reads together with a user language. The loading tests write a marker straight
 * into the loader's public arrays and see whether a call replaces it, since a reload otherwise
 * leaves the same text as before. Results that depend on the machine's own locales are compared
 * with a second detection or checked for consistency, not against a fixed slot. The shared
 * instance is deleted around each test that uses it.
 */
#include <gtest/gtest.h>
#include "text/TxtLoader.h"

#include <vector>

namespace
{
    constexpr int numSlots = TxtLoader::numSlots;

    // Wraps the array in a struct so that a function can return it by value, which a plain C array
    // does not allow.
    struct InstalledFlags
    {
        // The empty braces zero every flag, so a slot counts as installed only once something has
        // marked it.
        juce::uint8 flags[numSlots] {};
    };

    // The flags detection starts from (slot 0 only), with each locale string marked in turn.
    InstalledFlags flagsAfterLocales (const std::vector<const char*>& locales)
    {
        InstalledFlags installed;
        installed.flags[0] = 1;

        // All locales mark the same array, so marks add up: "00000411" followed by "00000C09"
        // leaves the flags that the second one set. Null and too short strings are passed on as
        // they are, because some rows test just those.
        for (auto* locale : locales)
            TxtLoader::markInstalledSlots (locale, installed.flags);

        return installed;
    }

    //==============================================================================
    struct DetectionCase
    {
        const char* label;
        std::vector<const char*> installedLocales;
        juce::uint16 userLanguage;
        int expectedSlot;
    };

    // The Chinese rows show that both inputs matter. 0x0C04 expects slot 9 once "00000409" has
    // marked the slots, but 0 with "00000411", which leaves slot 9 unmarked. The low byte 04 is
    // not enough either: with the same "00000409", 0x0804 and 0x0404 expect slot 0.
    const DetectionCase detectionCases[] =
    {
        { "English (United States)",                         { "00000409" },               0x0409, 0 },
        { "English (United States), no locale enumerated",   {},                           0x0409, 0 },
        { "English (United Kingdom) shares the low byte",    { "00000809" },               0x0809, 0 },
        { "Hong Kong Chinese, a locale ends in 09",          { "00000C04", "00000409" },   0x0C04, 9 },
        { "Hong Kong Chinese, no locale ends in 09",         { "00000C04", "00000411" },   0x0C04, 0 },
        { "Macao Chinese, a locale ends in 09",              { "00000409" },               0x1404, 9 },
        { "Singapore Chinese, a locale ends in 09",          { "00000409" },               0x1004, 9 },
        { "Traditional Chinese, a locale ends in 09",        { "00000409" },               0x7C04, 9 },
        { "Chinese (PRC), a locale ends in 09",              { "00000409" },               0x0804, 0 },
        { "Chinese (Taiwan), a locale ends in 09",           { "00000409" },               0x0404, 0 },
        { "Japanese: low byte matches no slot",              { "00000409", "00000411" },   0x0411, 0 },
        { "German: low byte matches no slot",                { "00000407" },               0x0407, 0 },
        { "Hong Kong Chinese, only too short locales",       { "9", "" },                  0x0C04, 0 },
        { "Hong Kong Chinese, enumeration handed a null",    { nullptr },                  0x0C04, 0 },
    };
}

//==============================================================================
TEST (TxtLoaderDetection, ChoosesTheStartSlotFromTheUserLanguageAndInstalledLocales)
{
    for (const auto& c : detectionCases)
    {
        // Adds the row's label to a failure message, which would otherwise show just the slot
        // numbers.
        SCOPED_TRACE (c.label);
        const auto installed = flagsAfterLocales (c.installedLocales);
        EXPECT_EQ (TxtLoader::chooseSlot (c.userLanguage, installed.flags), c.expectedSlot);
    }
}

TEST (TxtLoaderDetection, MarksEverySlotOfTheLocaleLanguageButNeverClearsSlotZero)
{
    struct Case
    {
        const char* label;
        std::vector<const char*> locales;
        int expectedInstalledCount;   // slot 0 included
    };

    // A count of 1 means that the locale marked nothing, as slot 0 is set beforehand; 12 means
    // that slots 1 to 11 were marked as well. The last row holds "09" in the middle, but ends in
    // "10", so it must stay at 1.
    const Case cases[] =
    {
        { "no locale",                     {},                        1 },
        { "a Japanese locale only",        { "00000411" },            1 },
        { "an English locale",             { "00000409" },            12 },
        { "an English locale in a list",   { "00000411", "00000C09" }, 12 },
        { "two characters are enough",     { "09" },                  12 },
        { "one character is too short",    { "9" },                   1 },
        { "a null string",                 { nullptr },               1 },
        { "09 not at the end",             { "00000910" },            1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto installed = flagsAfterLocales (c.locales);

        EXPECT_EQ (installed.flags[0], 1);

        int count = 0;

        for (auto flag : installed.flags)
            count += flag != 0 ? 1 : 0;

        EXPECT_EQ (count, c.expectedInstalledCount);
    }
}

TEST (TxtLoaderDetection, DetectionOnThisSystemStartsAfreshAndYieldsAnInstalledSlot)
{
    TxtLoader loader;
    loader.installed[5] = 1;    // stale: detection must clear it unless English is installed

    const auto slot = loader.detectLanguage();

    // The range checks are fatal because slot is used as an array index just below; a value
    // outside 0 to 11 would read past the flags.
    ASSERT_GE (slot, 0);
    ASSERT_LT (slot, numSlots);
    EXPECT_NE (loader.installed[slot], 0);
    EXPECT_EQ (loader.installed[0], 1);

    // Every slot has the same language, so slots 1 to 11 are installed together or not at all.
    for (int other = 2; other < numSlots; ++other)
        EXPECT_EQ (loader.installed[other], loader.installed[1]) << "slot " << other;
}

//==============================================================================
TEST (TxtLoaderConstruction, StartsWithoutASlotAndWithFontAndLanguageNamesLoaded)
{
    TxtLoader loader;

    // numSlots is one past the last valid slot, 11, and so stands for no slot chosen; the current
    // font name is empty in that state.
    EXPECT_EQ (loader.language, numSlots);
    EXPECT_TRUE (loader.getCurrentFontName().isEmpty());

    for (int slot = 0; slot < numSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        EXPECT_EQ (loader.installed[slot], 0);
        EXPECT_EQ (loader.getFontName (slot), "Verdana");
        EXPECT_EQ (loader.getLanguageName (slot), "English");
    }

    for (int message = 0; message < TxtLoader::numMessages; ++message)
        EXPECT_TRUE (loader.getText (message).isEmpty()) << "message " << message;
}

TEST (TxtLoaderConstruction, SlotAccessorsGiveAnEmptyTextOutsideTheTwelveSlots)
{
    TxtLoader loader;
    // Loads the messages first. Without this, the empty results for message numbers out of range
    // would prove nothing, as a new loader gives empty messages for valid numbers too.
    loader.setLanguage (0);

    for (int slot : { -1, 12, 13, 1000 })
    {
        SCOPED_TRACE (slot);
        EXPECT_TRUE (loader.getFontName (slot).isEmpty());
        EXPECT_TRUE (loader.getLanguageName (slot).isEmpty());
    }

    EXPECT_TRUE (loader.getText (-1).isEmpty());
    EXPECT_TRUE (loader.getText (TxtLoader::numMessages).isEmpty());
}

//==============================================================================
// A marker in a loaded text shows whether a call reloaded the messages.
class TxtLoaderReload : public ::testing::Test
{
protected:
    // Leaves slot 3 loaded with its OK text overwritten. The check in between is fatal, so no test
    // body runs on a loader that never held the real text.
    void SetUp() override
    {
        loader.setLanguage (3);
        ASSERT_EQ (loader.getText (TxtLoader::okText), "OK");
        loader.messageTexts[TxtLoader::okText] = marker;
    }

    // Sees message reloads only; a reload of the font names leaves the OK text alone and needs a
    // marker of its own.
    bool reloaded() const    { return loader.getText (TxtLoader::okText) != marker; }

    const juce::String marker { "not reloaded" };
    TxtLoader loader;
};

TEST_F (TxtLoaderReload, SetLanguageReloadsOnlyForAnotherValidSlot)
{
    struct Case
    {
        const char* label;
        int slot;
        int expectedLanguage;
        bool expectReload;
    };

    const Case cases[] =
    {
        { "the current slot",    3,  3,  false },
        { "one past the last",   12, 3,  false },
        { "minus one",           -1, 3,  false },
        { "another slot",        9,  9,  true },
        { "the first slot",      0,  0,  true },
        { "the last slot",       11, 11, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each row starts again from slot 3, whatever slot the last one left. The marker has to go
        // in after this call: coming back from slot 9, for example, reloads the messages and would
        // wipe it out.
        loader.setLanguage (3);
        loader.messageTexts[TxtLoader::okText] = marker;

        loader.setLanguage (c.slot);

        EXPECT_EQ (loader.language, c.expectedLanguage);
        EXPECT_EQ (reloaded(), c.expectReload);
    }
}

TEST_F (TxtLoaderReload, LoadDoesNothingForKindsOtherThanOneAndFour)
{
    loader.fontNames[2] = marker;

    for (int kind : { 0, 2, 3, 5, -1 })
    {
        SCOPED_TRACE (kind);
        loader.load (kind);
        EXPECT_FALSE (reloaded());
        EXPECT_EQ (loader.getFontName (2), marker);
    }

    // The fonts go first, while the message marker is still in place, so that the next check can
    // show that loading them leaves the messages alone. In the other order the marker would
    // already be gone.
    loader.load (TxtLoader::loadFontNames);
    EXPECT_EQ (loader.getFontName (2), "Verdana");
    EXPECT_FALSE (reloaded());

    loader.load (TxtLoader::loadMessageTexts);
    EXPECT_TRUE (reloaded());
}

//==============================================================================
TEST (TxtLoaderMessages, EverySlotHoldsTheGivenTexts)
{
    struct Expected
    {
        int number;
        const char* text;
    };

    // Whole strings are compared, character by character, so a change of wording or spelling in
    // the loader needs the same change here. Placeholders such as %s are expected as they stand,
    // because getText returns the text before anything is filled in.
    const Expected expected[] =
    {
        { TxtLoader::blankText,          "" },
        { TxtLoader::brandText,          "KELDAR" },
        { TxtLoader::productText,        "KELDAR BRIMO" },
        { TxtLoader::programText,        "Updater Program" },
        { TxtLoader::okText,             "OK" },
        { TxtLoader::startText,          "Start" },
        { TxtLoader::cancelText,         "Cancel" },
        { TxtLoader::closeText,          "Close" },
        { TxtLoader::updateStartText,    "Update Start" },
        { TxtLoader::connectPromptText,  "Please USB-B Conect & Push OK Button." },
        { TxtLoader::fileErrorText,      "There is an error in the update file." },
        { TxtLoader::notConnectedText,   "Your %s is not connected." },
        { TxtLoader::introText,          "Updates the version of your %s firmware." },
        { TxtLoader::currentVersionText, "Current Version: Ver. %s.%02s" },
        { TxtLoader::updateVersionText,  "Update Version: Ver. %s.%02s" },
        { TxtLoader::updatingText,       "Updating your %s firmware." },
        { TxtLoader::pleaseWaitText,     "Please wait for a few moments until the update process is complete." },
        { TxtLoader::completeText,       "The update of your version of the %s firmware is now complete." },
        { TxtLoader::errorText,          "An error has occurred." },
        { TxtLoader::notUpdatedText,     "It was not possible to update the program." },
        { TxtLoader::transferDoneText,   "The transfer of new version of firmware to %s is completed." },
        { TxtLoader::attentionText,      "!! Attension !!" },
    };

    // Stops the build when a message is added to the loader without a row here, which the loop
    // below could not notice.
    static_assert (std::size (expected) == TxtLoader::numMessages, "one row per message");

    TxtLoader loader;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        // A new loader has numSlots as its language, so even slot 0 is a change and loads its
        // texts; each later pass changes the slot again.
        loader.setLanguage (slot);

        for (const auto& e : expected)
            EXPECT_EQ (loader.getText (e.number), e.text) << "slot " << slot << ", message " << e.number;
    }
}

//==============================================================================
class TxtLoaderInstance : public ::testing::Test
{
protected:
    // The instance outlives a single test, so it is deleted on both sides: before, so that the
    // test sees a true first use, and after, so that altered texts do not reach later tests.
    void SetUp() override       { TxtLoader::deleteInstance(); }
    void TearDown() override    { TxtLoader::deleteInstance(); }

    // Detects on a separate loader, which gives the slot to expect on this machine without
    // creating or changing the shared instance.
    static int detectedSlot()
    {
        TxtLoader reference;
        return reference.detectLanguage();
    }
};

TEST_F (TxtLoaderInstance, FirstUseDetectsTheSlotAndLoadsItsTexts)
{
    auto* text = TxtLoader::getInstance();

    ASSERT_NE (text, nullptr);
    EXPECT_EQ (TxtLoader::getInstance(), text);
    EXPECT_EQ (text->language, detectedSlot());
    EXPECT_NE (text->installed[text->language], 0);
    EXPECT_EQ (text->getCurrentFontName(), "Verdana");
    EXPECT_EQ (text->getText (TxtLoader::productText), "KELDAR BRIMO");
}

TEST_F (TxtLoaderInstance, AfterDeleteInstanceTheNextUseBuildsAFreshDetectedInstance)
{
    const auto detected = detectedSlot();
    // Always a valid slot other than the detected one: 0 gives 1, and 11 wraps round to 0. The
    // setLanguage call below therefore really moves the instance away.
    const auto otherSlot = (detected + 1) % numSlots;

    auto* first = TxtLoader::getInstance();
    first->setLanguage (otherSlot);
    // Written after setLanguage, whose reload would replace this text. The font name is changed
    // too, so that both kinds of text must come back fresh.
    first->messageTexts[TxtLoader::okText] = "left over";
    first->fontNames[0] = "left over";

    TxtLoader::deleteInstance();
    auto* second = TxtLoader::getInstance();

    // The contents are compared and not the two pointers, since a new object may be given the
    // address of the deleted one.
    EXPECT_EQ (second->language, detected);
    EXPECT_EQ (second->getText (TxtLoader::okText), "OK");
    EXPECT_EQ (second->getFontName (0), "Verdana");
}

TEST_F (TxtLoaderInstance, DeleteInstanceWithoutAnInstanceIsHarmless)
{
    // SetUp has already deleted any instance, so both calls find none. The last line shows that
    // one can still be created afterwards.
    TxtLoader::deleteInstance();
    TxtLoader::deleteInstance();
    EXPECT_NE (TxtLoader::getInstance(), nullptr);
}
