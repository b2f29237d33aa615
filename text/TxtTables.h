#pragma once

#include "text/TxtLoader.h"

// The built-in tables, one entry per language slot. They are plain arrays built from literals when
// the program starts, so they exist before any TxtLoader and outlive every one.

extern const juce::String fontTable[TxtLoader::numSlots];
extern const juce::String languageNameTable[TxtLoader::numSlots];

// Windows language identifier of each slot; only its low byte (the primary language) is compared.
extern const juce::uint16 languageIdTable[TxtLoader::numSlots];

// One table per message number, each with one text per slot.
extern const juce::String messageTables[TxtLoader::numMessages][TxtLoader::numSlots];
