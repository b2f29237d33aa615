// The screen's two tables, one row per value the state can take (and one it never takes), read
// without a window: the message blocks and the buttons' settings.

#include <gtest/gtest.h>

#include "engine/UpdateState.h"
#include "screen/ScreenTables.h"

#include <algorithm>
#include <vector>

namespace
{
    // The same content width as the small window in the button test below. Expected block widths
    // are written as this less a margin, so `width - 40` is 416. All are whole numbers, which a
    // float holds exactly, so the tests can compare them with plain equality.
    constexpr float width = 456.0f;

    // One expected message block. Its four fields are compared one by one with those of the block
    // that `messageForState` returns.
    struct Block
    {
        juce::String text;
        bool bold;
        float x, width;
    };

    // The blocks expected for one state, in the order they are returned. An empty list is an
    // expectation too: the state must give no message at all, as for `Confirmed` and for 9, the
    // value no state takes.
    struct MessageRow
    {
        int state;
        std::vector<Block> blocks;
    };

    // Ends in "0x" so that the four digits of a code can be appended directly.
    const char* const failureTail = "An error has occurred.\nIt was not possible to update the program.\n\nError ID:\t0x";

    // One loader shared by the tests here, put on slot 0 at each call. A test that changes texts
    // must use a loader of its own, or its changes would show up in the tests that run after it.
    TxtLoader& englishTexts()
    {
        static TxtLoader texts;
        texts.setLanguage (0);
        return texts;
    }

    // The current version comes second, the update's version third. The one-digit "1.5" is there
    // on purpose: the `Ready` row expects it as "1.05", while "1.02" stays as it is.
    const MessageFacts facts { ImageReady, "1.02", "1.5" };

    // Every state whose message is its own; the other result codes share the general failure
    // text (everyMessageRow).
    const std::vector<MessageRow> messageRows
    {
        { Idle,          { { "Update Start\n\n", true, 20, width - 40 },
                           { "Please USB-B Conect & Push OK Button.", false, 40, width - 60 } } },
        { Ready,         { { "Updates the version of your KELDAR BRIMO firmware.", true, 20, width - 40 },
                           { "Current Version: Ver. 1.02\nUpdate Version: Ver. 1.05", false, 40, width - 60 } } },
        { Confirmed,     {} },
        { BlockBegin,    { { "Updating your KELDAR BRIMO firmware.\n\n", true, 35, width - 20 },
                           { "Please wait for a few moments until the update process is complete.", false, 35, width - 60 } } },
        { BlockData,     { { "Updating your KELDAR BRIMO firmware.\n\n", true, 35, width - 20 },
                           { "Please wait for a few moments until the update process is complete.", false, 35, width - 60 } } },
        { BlockChecksum, { { "Updating your KELDAR BRIMO firmware.\n\n", true, 35, width - 20 },
                           { "Please wait for a few moments until the update process is complete.", false, 35, width - 60 } } },
        { BlockWait,     { { "Updating your KELDAR BRIMO firmware.\n\n", true, 35, width - 20 },
                           { "Please wait for a few moments until the update process is complete.", false, 35, width - 60 } } },
        { FinishWait,    { { "Updating your KELDAR BRIMO firmware.\n\n", true, 35, width - 20 },
                           { "Please wait for a few moments until the update process is complete.", false, 35, width - 60 } } },
        { Complete,      { { "The update of your version of the KELDAR BRIMO firmware is now complete.\n\n", false, 15, width - 15 } } },
        { 9,             {} },
        { ImageMissing,       { { "There is an error in the update file.\n\nError ID:\t0x0E01", false, 105, width - 125 } } },
        { ImageUnreadable,    { { "There is an error in the update file.\n\nError ID:\t0x0E02", false, 105, width - 125 } } },
        { ImageSizeWrong,     { { "There is an error in the update file.\n\nError ID:\t0x0E03", false, 105, width - 125 } } },
        { ImageStampInvalid,  { { "There is an error in the update file.\n\nError ID:\t0x0E04", false, 105, width - 125 } } },
        { ImageCrcWrong,      { { "There is an error in the update file.\n\nError ID:\t0x0E05", false, 105, width - 125 } } },
        { NoDevice,           { { "Your KELDAR BRIMO is not connected.\n\nError ID:\t0x0E21", false, 105, width - 125 } } },
    };

    // A four-character row text is the code of the general failure text.
    juce::String expectedText (const Block& block)
    {
        // The length alone decides, so a row whose full text happened to be four characters long
        // would be expanded as well. "0E41" becomes the general text ending in "Error
        // ID:\t0x0E41".
        return block.text.length() == 4 ? failureTail + block.text : block.text;
    }

    // The rows above, and one for every other result code: those show the general failure text
    // with their code.
    std::vector<MessageRow> everyMessageRow()
    {
        // Works on a copy, since the listed rows are also what the loop below searches.
        auto rows = messageRows;

        for (const auto& result : resultCodes)
        {
            // A code with a row of its own must not get a second one: that row would expect the
            // general text and fail.
            const auto listed = std::any_of (messageRows.begin(), messageRows.end(),
                                              [&result] (const MessageRow& row) { return row.state == result.code; });

            // Hex digits come out in lower case and without leading zeros, so 0x0E41 goes from
            // "e41" to "0e41" to "0E41". The padding to four is also what makes `expectedText`
            // recognise the row as a code.
            if (! listed)
                rows.push_back ({ result.code, { { juce::String::toHexString ((int) result.code).paddedLeft ('0', 4).toUpperCase(),
                                                   false, 105, width - 125 } } });
        }

        return rows;
    }
}

TEST (ScreenTables, MessageForEveryState)
{
    for (const auto& row : everyMessageRow())
    {
        // Names the state in hex in every failure below, since one test body covers all the rows.
        SCOPED_TRACE (juce::String::toHexString (row.state).toStdString());
        const auto blocks = messageForState (row.state, englishTexts(), facts, width);

        // Has to stop the test rather than just note the failure: the loop below indexes the row's
        // blocks by the count returned, and would read past their end if more came back than
        // expected.
        ASSERT_EQ (blocks.size(), row.blocks.size());

        for (size_t i = 0; i < blocks.size(); ++i)
        {
            EXPECT_EQ (blocks[i].text, expectedText (row.blocks[i]));
            EXPECT_EQ (blocks[i].bold, row.blocks[i].bold);
            EXPECT_EQ (blocks[i].x, row.blocks[i].x);
            EXPECT_EQ (blocks[i].width, row.blocks[i].width);
        }
    }
}

TEST (ScreenTables, ReadyWithoutAValidatedImageShowsNoMessage)
{
    // The state is the same as in the `Ready` row above; what differs is the first fact, 0 in
    // place of `ImageReady`. Versions alone must not bring up the message.
    EXPECT_TRUE (messageForState (Ready, englishTexts(), { 0, "1.02", "1.10" }, width).empty());
}

TEST (ScreenTables, ButtonsForEveryState)
{
    struct Row
    {
        int state;
        ButtonSetting ok, cancel;
    };

    // `unchanged` and `hidden` are distinct settings, and a row that mixed them up would fail.
    // Neither names a text.
    const ButtonSetting unchanged { ButtonPlace::unchanged }, hiddenButton { ButtonPlace::hidden };
    const ButtonSetting close { ButtonPlace::right, TxtLoader::closeText };

    std::vector<Row> rows
    {
        { Idle,          { ButtonPlace::right, TxtLoader::okText },    { ButtonPlace::left, TxtLoader::cancelText } },
        { Ready,         { ButtonPlace::right, TxtLoader::startText }, { ButtonPlace::left, TxtLoader::closeText } },
        { Confirmed,     unchanged, unchanged },
        { BlockBegin,    hiddenButton, hiddenButton },
        { BlockData,     hiddenButton, hiddenButton },
        { BlockChecksum, hiddenButton, hiddenButton },
        { BlockWait,     hiddenButton, hiddenButton },
        { FinishWait,    hiddenButton, hiddenButton },
        { Complete,      { ButtonPlace::right, TxtLoader::okText }, unchanged },
        { 9,             unchanged, unchanged },
    };

    // Every result code, image failures included, has the same buttons: no OK, and Close in the
    // right-hand place, where `Ready` has Start.
    for (const auto& result : resultCodes)
        rows.push_back ({ result.code, hiddenButton, close });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String::toHexString (row.state).toStdString());
        const auto settings = buttonsForState (row.state);
        EXPECT_TRUE (settings.ok == row.ok);
        EXPECT_TRUE (settings.cancel == row.cancel);
    }
}

// The buttons' places in the window's content (456 x 154) and in a larger one.
TEST (ScreenTables, ButtonsStandAtTheBottomRight)
{
    struct Row
    {
        const char* label;
        ButtonPlace place;
        int width, height;
        juce::Rectangle<int> bounds;
    };

    // The places are measured from the right and bottom edges: x is the width less 120 or less
    // 230, y the height less 40. For 456 x 154 that gives 336, 226 and 114, leaving 20 pixels at
    // both edges and 10 between the buttons.
    const Row rows[] =
    {
        { "right in the window", ButtonPlace::right, 456, 154, { 336, 114, 100, 20 } },
        { "left in the window",  ButtonPlace::left,  456, 154, { 226, 114, 100, 20 } },
        { "right, larger",       ButtonPlace::right, 600, 300, { 480, 260, 100, 20 } },
        { "left, larger",        ButtonPlace::left,  600, 300, { 370, 260, 100, 20 } },
    };

    for (const auto& row : rows)
        EXPECT_EQ (buttonBounds (row.place, row.width, row.height), row.bounds) << row.label;
}

//==============================================================================
// What a screen reader is given of a block: the painted lines without the blank ones, a tab as a
// space, so that "Error ID:\t0x0E31" reads as it looks.
TEST (ScreenTables, SpokenTextIsTheBlocksLinesWithoutBlankOnes)
{
    struct Row
    {
        const char* label;
        const char* block;
        const char* spoken;
    };

    const Row rows[] =
    {
        { "a title and its blank line", "Update Start\n\n",              "Update Start" },
        { "two lines",                  "Current Version: Ver. 1.02\nUpdate Version: Ver. 1.05",
                                        "Current Version: Ver. 1.02\nUpdate Version: Ver. 1.05" },
        { "a failure",                  "An error has occurred.\nIt was not possible to update the program.\n\nError ID:\t0x0E31",
                                        "An error has occurred.\nIt was not possible to update the program.\nError ID: 0x0E31" },
        { "Windows line breaks",        "One\r\n\r\nTwo",                "One\nTwo" },
        { "nothing",                    "",                              "" },
        { "only line breaks",           "\n\n",                          "" },
    };

    // Only the text matters here, so the block's weight and position are filled with dummies.
    for (const auto& row : rows)
        EXPECT_EQ (spokenText ({ row.block, false, 0.0f, 0.0f }), juce::String (row.spoken)) << row.label;
}

TEST (ScreenTables, SpokenMessageIsEveryBlockInOrderAndUrgentOnlyWhereAnUpdateEnds)
{
    for (const auto& row : everyMessageRow())
    {
        SCOPED_TRACE (juce::String::toHexString (row.state).toStdString());
        const auto blocks = messageForState (row.state, englishTexts(), facts, width);

        juce::StringArray expected;

        // Expected lines go through `spokenText` themselves, so this loop checks order and
        // joining; the line rules are checked by the test before. A state without blocks expects
        // an empty string.
        for (const auto& block : row.blocks)
            expected.add (spokenText ({ expectedText (block), false, 0.0f, 0.0f }));

        EXPECT_EQ (spokenMessage (blocks), expected.joinIntoString ("\n"));
        EXPECT_EQ (isUrgentScreen (row.state), row.state == Complete || isResultCode (row.state));
    }

    // Written out in full, independent of `spokenText`: the title's blank line must not leave a
    // gap between the two blocks.
    EXPECT_EQ (spokenMessage (messageForState (Idle, englishTexts(), facts, width)),
               "Update Start\nPlease USB-B Conect & Push OK Button.");
}

TEST (ScreenTables, TheIconAndTheBarAreNamedFromTheCurrentSlotsTexts)
{
    // A loader of its own, because its texts are overwritten below and `englishTexts` is shared.
    TxtLoader texts;
    texts.setLanguage (0);
    texts.messageTexts[TxtLoader::attentionText] = "Marked attention";
    // The `%s` has to be filled with the product name, giving "Marked KELDAR BRIMO".
    texts.messageTexts[TxtLoader::updatingText] = "Marked %s";

    EXPECT_EQ (warningIconName (texts), "Marked attention");
    EXPECT_EQ (progressBarName (texts), "Marked KELDAR BRIMO");

    // With the slot's own texts. The title painted from the same wording ends in two line breaks,
    // which the bar's name must not carry.
    EXPECT_EQ (warningIconName (englishTexts()), "!! Attension !!");
    EXPECT_EQ (progressBarName (englishTexts()), "Updating your KELDAR BRIMO firmware.");
}
