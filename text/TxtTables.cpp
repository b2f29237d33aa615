/*
 * Holds the literal data that TxtLoader copies or compares: for each slot a font name, a language
 * name and a Windows language identifier, and for each message a row with one text per slot.
 * Position is the only key, so the slot order has to agree across the tables and the message rows
 * have to follow MessageNumber. A row with too few entries still compiles and ends in empty texts,
 * while one entry too many does not compile. Placeholders such as %s pass through load() and
 * getText() unfilled.
 */
#include "text/TxtTables.h"

// Every slot is written out on its own, although today they all hold the same English text:
// a translation then replaces the entries of its own slot and nothing else.

//==============================================================================
const juce::String fontTable[TxtLoader::numSlots] =
{
    "Verdana",  // slot 0
    "Verdana",  // slot 1
    "Verdana",  // slot 2
    "Verdana",  // slot 3
    "Verdana",  // slot 4
    "Verdana",  // slot 5
    "Verdana",  // slot 6
    "Verdana",  // slot 7
    "Verdana",  // slot 8
    "Verdana",  // slot 9
    "Verdana",  // slot 10
    "Verdana",  // slot 11
};

// The TxtLoader constructor copies these once and setLanguage() leaves them alone, so a slot keeps
// its name whichever slot is current. Detection and slot choice do not read them: renaming an
// entry changes what getLanguageName() returns and nothing else in TxtLoader. A slot's name, font,
// identifier and message column are tied together by index alone, so reordering the names without
// the other tables would offer one language and show another.
const juce::String languageNameTable[TxtLoader::numSlots] =
{
    "English",  // slot 0
    "English",  // slot 1
    "English",  // slot 2
    "English",  // slot 3
    "English",  // slot 4
    "English",  // slot 5
    "English",  // slot 6
    "English",  // slot 7
    "English",  // slot 8
    "English",  // slot 9
    "English",  // slot 10
    "English",  // slot 11
};

// markInstalledSlots() and chooseSlot() read these through the low byte: 0x0409 gives 0x09.
// Identifiers that differ only in the high byte, such as 0x0416 and 0x0816, therefore count as one
// language, and chooseSlot() stops at the lower slot. Entry 0 is not used for flagging, as slot 0
// is flagged anyway, but it takes part in the choice. An entry with the low byte 0x04 affects
// flagging alone, because chooseSlot() settles Chinese before it searches here. While the entries
// are equal, one installed English locale flags slots 1 to 11.
const juce::uint16 languageIdTable[TxtLoader::numSlots] =
{
    0x0409,  // slot 0
    0x0409,  // slot 1
    0x0409,  // slot 2
    0x0409,  // slot 3
    0x0409,  // slot 4
    0x0409,  // slot 5
    0x0409,  // slot 6
    0x0409,  // slot 7
    0x0409,  // slot 8
    0x0409,  // slot 9
    0x0409,  // slot 10
    0x0409,  // slot 11
};

//==============================================================================
const juce::String messageTables[TxtLoader::numMessages][TxtLoader::numSlots] =
{
    // 0: blankText
    {
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
    },
    // 1: brandText
    {
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
        "KELDAR",
    },
    // 2: productText
    {
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
        "KELDAR BRIMO",
    },
    // 3: programText
    {
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
        "Updater Program",
    },
    // 4: okText
    {
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
        "OK",
    },
    // 5: startText
    {
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
        "Start",
    },
    // 6: cancelText
    {
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
        "Cancel",
    },
    // 7: closeText
    {
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
        "Close",
    },
    // 8: updateStartText
    {
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
        "Update Start",
    },
    // 9: connectPromptText
    {
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
        "Please USB-B Conect & Push OK Button.",
    },
    // 10: fileErrorText
    {
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
        "There is an error in the update file.",
    },
    // 11: notConnectedText
    {
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
        "Your %s is not connected.",
    },
    // 12: introText
    {
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
        "Updates the version of your %s firmware.",
    },
    // 13: currentVersionText
    {
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
        "Current Version: Ver. %s.%02s",
    },
    // 14: updateVersionText
    {
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
        "Update Version: Ver. %s.%02s",
    },
    // 15: updatingText
    {
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
        "Updating your %s firmware.",
    },
    // 16: pleaseWaitText
    {
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
        "Please wait for a few moments until the update process is complete.",
    },
    // 17: completeText
    {
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
        "The update of your version of the %s firmware is now complete.",
    },
    // 18: errorText
    {
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
        "An error has occurred.",
    },
    // 19: notUpdatedText
    {
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
        "It was not possible to update the program.",
    },
    // 20: transferDoneText
    {
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
        "The transfer of new version of firmware to %s is completed.",
    },
    // 21: attentionText
    {
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
        "!! Attension !!",
    }
};
