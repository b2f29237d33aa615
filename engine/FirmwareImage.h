#pragma once

#include <juce_core/juce_core.h>
#include <vector>
#include "engine/FirmwareSection.h"
#include "engine/UpdateState.h"

//==============================================================================
// The pure side of the firmware image: its layout, the checks that decide whether a file may be
// sent, and the choice among the image files beside the program. Nothing here needs a window or
// the main component, so the program, the tools and the tests all use the same code.

// Image file layout (byte offsets from the start of the file).
constexpr juce::int64 firmwareImageSize    = 0x200000;
constexpr juce::int64 imageVersionOffset   = 0x1D0000;  // four characters, first bytes of section 2
constexpr juce::int64 imageStampOffset     = 0x1DFFFC;  // four bytes, big-endian, last bytes of section 2
constexpr juce::int64 imageCrcOffset       = 0x1FFFFE;  // CRC of everything before it, low byte first
constexpr int firmwareSectionCount = 3;

// Where the checks find what they read. The image's own layout is the only one the program uses;
// a fuzzer checks the same rules on a small image of the same shape, thousands of times faster.
struct ImageLayout
{
    juce::int64 size;
    juce::int64 versionOffset;
    juce::int64 stampOffset;
    juce::int64 crcOffset;
};

constexpr ImageLayout firmwareImageLayout { firmwareImageSize, imageVersionOffset, imageStampOffset, imageCrcOffset };

// File names the search considers, compared without regard to case.
constexpr const char* firmwareImagePattern = "kldbr1__v*.bin";

// The section table a successful validation installs: index 0 to 2, with status SectionLoaded.
FirmwareSection makeFirmwareSection (int index);

//==============================================================================
// True when the four stamp bytes (century, year, month, day in BCD, in file order) keep their
// upper bounds 0x20, 0x50, 0x12 and 0x31. There is deliberately no lower bound.
bool isDateStamp (const juce::uint8* stampBytes) noexcept;

// The same test for a stamp already read big-endian into one value.
bool isDateStamp (juce::uint32 stamp) noexcept;

// True for four characters: the 1st, 3rd and 4th between '0' and 'z' (0x30 to 0x7A), the 2nd '.'.
bool isVersionText (const juce::String& text);

// Four big-endian bytes as one stamp; the image and the device both store it this way.
juce::uint32 stampFromBytes (const juce::uint8* bytes) noexcept;

// Four single-byte characters as text, each byte's value taken as its code point, so that a byte of
// 0x80 or more stays above 'z' instead of being read as part of a multi-byte sequence.
juce::String versionTextFromBytes (const juce::uint8* bytes);

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final XOR.
juce::uint16 imageCrc (const void* data, size_t numBytes) noexcept;

//==============================================================================
// Reads the image file whole into `bytes`: 1 when it held exactly firmwareImageSize bytes, else
// ImageMissing (no path, or no such file), ImageUnreadable (not a regular file once links are
// followed, or it cannot be opened or read) or ImageSizeWrong. Only a regular file is ever
// opened, and without blocking, and its size is known before anything is read; no more than one
// byte past the image size is read. So a FIFO, a device or a huge sparse file give a result at
// once instead of blocking the caller or exhausting memory.
juce::int32 readFirmwareImageFile (const juce::File& file, juce::MemoryBlock& bytes);

// Validates an image held in memory, in the order the checks are made: 1 (the value of
// SectionLoaded) when it is good, else ImageSizeWrong, ImageStampInvalid or ImageCrcWrong. The
// stamp and the version text are stored into the out-arguments as soon as they are read, even
// when a later check fails. The layout's offsets must lie inside its size.
juce::int32 validateFirmwareImage (const juce::uint8* bytes, size_t numBytes,
                                   juce::uint32& stamp, juce::String& versionText,
                                   const ImageLayout& layout = firmwareImageLayout);

// Loads and validates the image file as a whole. Returns 1 (the value of SectionLoaded) when it is
// good, else the first failing check's result code: ImageMissing, ImageUnreadable, ImageSizeWrong,
// ImageStampInvalid or ImageCrcWrong. The stamp and the version text are stored into the out-
// arguments as soon as they are read, even when a later check fails. The file's bytes are held
// only while this runs.
//
// The second form also hands on the bytes of a good image (emptied when the checks failed): the
// transfer sends those and never reads the file again, so a file changed, cut, locked or removed
// after its check can neither reach the device nor stop the update.
juce::int32 loadFirmwareImage (const juce::File& file, juce::uint32& stamp, juce::String& versionText);
juce::int32 loadFirmwareImage (const juce::File& file, juce::uint32& stamp, juce::String& versionText,
                               juce::MemoryBlock& checked);

// The load once the file's bytes are in memory, which the file's load above ends with: the checks
// of validateFirmwareImage on the image's bytes, which are moved into `checked` when they pass
// (emptied when not). Results, stamp and version text exactly as the file's load gives them for a
// file holding these bytes; the fuzzers load images this way, without a file.
juce::int32 loadFirmwareImageBytes (juce::MemoryBlock image, juce::uint32& stamp, juce::String& versionText,
                                    juce::MemoryBlock& checked, const ImageLayout& layout = firmwareImageLayout);

//==============================================================================
// True when a file name matches firmwareImagePattern without regard to case.
bool isFirmwareImageName (const juce::String& fileName);

// Every file (hidden ones too, no folders, no subfolders) directly in the folder whose name
// is a firmware image name (isFirmwareImageName), in listing order.
juce::Array<juce::File> listFirmwareImages (const juce::File& folder);

// Of the listed files, the one with the highest number after the "v" of a 16-character name; the
// first listed wins a tie and a number of 0 or less is never chosen. Returns File() when none is.
juce::File chooseFirmwareImage (const juce::Array<juce::File>& listed);
