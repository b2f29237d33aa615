/*
 * Checks how a firmware image is found, chosen and judged. The first tests pin the small rules:
 * CRC, date stamp, version text, section layout. A table of files, each made in a temporary folder
 * of its own, then goes through the loader from disk and through the same checks on bytes in
 * memory, and both must give the same verdict and the same out-arguments. The last part covers
 * which names a folder listing takes and which of them is chosen, and compares the CRC with a
 * plain bitwise version.
 */
#include <gtest/gtest.h>

#include "engine/FirmwareImage.h"
#include "engine/UpdateState.h"
#include "simulator/builders/ImageBuilder.h"

#include <cstring>
#include <functional>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // A folder of its own for each test, removed with everything in it afterwards.
    class TemporaryFolder final
    {
    public:
        // The random name keeps tests that run at the same time, even in separate processes, out
        // of each other's folders.
        TemporaryFolder()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("image_tests_" + juce::Uuid().toString(), "", false))
        {
            folder.createDirectory();
        }

        ~TemporaryFolder()
        {
            // By default this does not follow links. That matters for the row that puts a link to
            // this very folder inside it: the link is removed, not walked into.
            folder.deleteRecursively();
        }

        const juce::File folder;

        // A copy would delete the same folder a second time, possibly while the other object's
        // test still uses it.
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemporaryFolder)
    };

    // gtest wants names of letters, digits and underscores only.
    std::string testName (const juce::String& label)
    {
        // "version 1,00" becomes "version_1_00". Labels of one table must therefore differ in more
        // than punctuation, because gtest also wants the names to be unique.
        juce::String name;

        for (auto c : label)
            name << (juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : "_");

        return name.toStdString();
    }

    // Adds exactly one character by its code, for values such as 0x80 or 0x130 that a plain ASCII
    // literal cannot carry.
    juce::String withCharacter (const juce::String& text, juce::juce_wchar c)
    {
        return text + juce::String::charToString (c);
    }
}

//==============================================================================
TEST (ImageCrc, MatchesTheCheckValuesOfCrc16Xmodem)
{
    struct Case { const char* label; std::vector<juce::uint8> bytes; juce::uint16 expected; };

    // The empty row passes a length of 0 and perhaps a null pointer, as an empty vector may return
    // one. The last row would come out differently if the bytes were taken as signed, since 0x80
    // and 0xFF would then be negative.
    const Case cases[] =
    {
        { "check value \"123456789\"", { '1', '2', '3', '4', '5', '6', '7', '8', '9' }, 0x31C3 },
        { "nothing gives the initial value 0", {}, 0x0000 },
        { "a single \"A\"", { 'A' }, 0x58E5 },
        { "bytes of 0x80 and more count unsigned", { 0x80, 0xFF }, 0x0568 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (imageCrc (c.bytes.data(), c.bytes.size()), c.expected) << c.label;
}

TEST (ImageChecks, DateStampBoundsAreUpperBoundsOnly)
{
    struct Case { const char* label; juce::uint8 bytes[4]; bool expected; };

    // Each byte has its own bound, so comparing the stamp as one number would not do: 0x20151301
    // is less than 0x20501231, yet its month byte 0x13 is over 0x12.
    const Case cases[] =
    {
        { "every byte at its bound",         { 0x20, 0x50, 0x12, 0x31 }, true },
        { "all zero: there is no lower bound", { 0x00, 0x00, 0x00, 0x00 }, true },
        { "a real date",                     { 0x20, 0x15, 0x12, 0x31 }, true },
        { "century 0x21",                    { 0x21, 0x15, 0x12, 0x31 }, false },
        { "year 0x51",                       { 0x20, 0x51, 0x12, 0x31 }, false },
        { "month 0x13",                      { 0x20, 0x15, 0x13, 0x01 }, false },
        { "day 0x32",                        { 0x20, 0x15, 0x12, 0x32 }, false },
        { "century 0xFF (erased flash)",     { 0xFF, 0x15, 0x12, 0x31 }, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isDateStamp (c.bytes), c.expected) << c.label;
        // The overload on one value has to split it the way stampFromBytes put it together; a
        // different byte order in either would show here.
        EXPECT_EQ (isDateStamp (stampFromBytes (c.bytes)), c.expected) << c.label << " (as one value)";
    }
}

TEST (ImageChecks, StampBytesAreReadBigEndian)
{
    const juce::uint8 bytes[] = { 0x20, 0x15, 0x12, 0x31 };
    // The first byte becomes the highest. Read the other way round, these bytes would give
    // 0x31121520.
    EXPECT_EQ (stampFromBytes (bytes), 0x20151231u);
}

TEST (ImageChecks, VersionTextIsCharacterDotCharacterCharacter)
{
    struct Case { const char* label; juce::String text; bool expected; };

    // Every character but the dot must lie from '0' (0x30) to 'z' (0x7A); the rows with 0x2F and
    // 0x7B stand just outside. 0x130 cut down to eight bits would be 0x30 and pass, so the whole
    // character has to be compared.
    const Case cases[] =
    {
        { "1.0A",                           "1.0A", true },
        { "lowest and highest characters",  "0.zz", true },
        { "z.00",                           "z.00", true },
        { "comma instead of dot",           "1,00", false },
        { "three characters",               "1.0",  false },
        { "five characters",                "1.000", false },
        { "first character 0x2F",           "/.00", false },
        { "last character 0x7B",            "1.0{", false },
        { "dot as third character",         "1..0", false },
        { "character 0x80",                 withCharacter ("1.0", 0x80), false },
        { "character 0xE9",                 withCharacter ("1.0", 0xE9), false },
        { "character above 0xFF whose low byte is '0'", withCharacter ("1.0", 0x130), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isVersionText (c.text), c.expected) << c.label;
}

TEST (ImageChecks, VersionBytesBecomeOneCharacterEach)
{
    const juce::uint8 bytes[] = { '1', '.', 0xC3, 0xA9 };  // a UTF-8 sequence must not merge into one character
    const auto text = versionTextFromBytes (bytes);

    // An assertion, since the two lines below index the third and fourth characters. Decoded as
    // UTF-8, the text would have only three.
    ASSERT_EQ (text.length(), 4);
    EXPECT_EQ (text[2], (juce::juce_wchar) 0xC3);
    EXPECT_EQ (text[3], (juce::juce_wchar) 0xA9);
}

TEST (ImageLayout, SectionsTileTheSentPartOfTheImage)
{
    const juce::uint8 targets[] = { 0xF1, 0xF2, 0xF7 };
    juce::int64 expectedOffset = 0;

    // expectedOffset is the sum of the sizes so far, so a gap or an overlap between two sections
    // fails at the later one. targets needs an entry for every section.
    for (int i = 0; i < firmwareSectionCount; ++i)
    {
        const auto section = makeFirmwareSection (i);
        SCOPED_TRACE (i);

        EXPECT_EQ (section.fileOffset, expectedOffset);
        EXPECT_EQ (section.address, section.fileOffset);
        EXPECT_EQ (section.status, (juce::int32) SectionLoaded);
        EXPECT_EQ (section.targetId, targets[i]);
        expectedOffset += section.size;
    }

    // Section 2 starts with the version text and ends with the stamp; after it, only unsent bytes.
    EXPECT_EQ (makeFirmwareSection (2).fileOffset, imageVersionOffset);
    // The sizes below put section 2 at 0x90000 + 0x140000 = 0x1D0000. The 4 is the length of the
    // stamp, the last thing sent.
    EXPECT_EQ (expectedOffset, imageStampOffset + 4);
    EXPECT_EQ (makeFirmwareSection (0).size, 0x90000);
    EXPECT_EQ (makeFirmwareSection (1).size, 0x140000);
}

//==============================================================================
namespace
{
    // Values that no row expects the loader to store, so an out-argument left alone can be told
    // from one that was set, even from one set to 0.
    constexpr juce::uint32 untouchedStamp = 0xDEADBEEF;
    const juce::String untouchedVersion ("none");

    using MakeFile = std::function<juce::File (const juce::File& folder)>;

    // One file and what loading it must give: 1 for a good image, otherwise the code of the first
    // check that fails.
    struct ImageCase
    {
        juce::String label;
        // A function rather than a file, because the table is built before the test that owns the
        // folder exists.
        MakeFile makeFile;
        juce::int32 expected;
        juce::uint32 expectedStamp;     // the out-arguments after the call
        juce::String expectedVersion;
    };

    // gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // ImageCase. Without it a failing row would be printed as raw bytes.
    void PrintTo (const ImageCase& c, std::ostream* os)     { *os << c.label; }

    MakeFile image (const ImageBuilder& builder)
    {
        // The builder is captured by value: the one passed in is usually a temporary, gone long
        // before the test calls this.
        return [builder] (const juce::File& folder)
        {
            const auto file = folder.getChildFile ("kldbr1__v100.bin");
            // EXPECT rather than ASSERT, which returns without a value and so cannot be used in a
            // function that returns a file.
            EXPECT_TRUE (builder.writeTo (file));
            return file;
        };
    }

    MakeFile missingFile()
    {
        // Only names the file; nothing is created, so the loader meets a path without a file.
        return [] (const juce::File& folder) { return folder.getChildFile ("kldbr1__v100.bin"); };
    }

    MakeFile emptyPath()
    {
        // Ignores the folder: a default juce::File has an empty path.
        return [] (const juce::File&) { return juce::File(); };
    }

    // Exists, so its attributes can be read, but cannot be read as a file: this holds even for root,
    // for whom a file without read permission is still readable.
    MakeFile folderWithTheName()
    {
        return [] (const juce::File& folder)
        {
            const auto file = folder.getChildFile ("kldbr1__v100.bin");
            EXPECT_TRUE (file.createDirectory().wasOk());
            return file;
        };
    }

   #if ! JUCE_WINDOWS
    // Files that are not plain files, under the image's name. Each has to give its result at once:
    // reading a FIFO without a writer would block, /dev/zero never ends, and a sparse file
    // claims far more memory than there is.
    MakeFile special (std::function<bool (const juce::File&)> make)
    {
        // As in image, make is kept by value for the later call. It creates whatever it likes
        // under the given path and returns whether that worked.
        return [make] (const juce::File& folder)
        {
            const auto file = folder.getChildFile ("kldbr1__v100.bin");
            EXPECT_TRUE (make (file)) << "could not make " << file.getFullPathName();
            return file;
        };
    }

    bool makeLink (const juce::File& file, const juce::String& target)
    {
        // symlink takes the target first and the link's own path second. The target need not
        // exist, which is how the dangling link is made.
        return ::symlink (target.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
    }

    bool makeFifo (const juce::File& file)
    {
        return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }

    // ftruncate sets the length without writing data, so on file systems with sparse files 64 GiB
    // take up almost no disk space. The caller casts before it shifts, as 64 << 30 does not fit in
    // a 32-bit int.
    bool makeSparse (const juce::File& file, juce::int64 size)
    {
        const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto made = descriptor >= 0 && ::ftruncate (descriptor, (off_t) size) == 0;

        // The result is worked out before this, so the descriptor is closed even when ftruncate
        // fails, and close is not called on -1.
        if (descriptor >= 0)
            ::close (descriptor);

        return made;
    }

    bool makeLinkToGoodImage (const juce::File& file)
    {
        // The real file lies in the same temporary folder under another name, so it goes away with
        // the link. If it cannot be written, no link is made.
        const auto real = file.getSiblingFile ("real image.bin");
        return ImageBuilder().writeTo (real) && makeLink (file, real.getFullPathName());
    }
   #endif

    // The stamp and the version are checked before the CRC, so both are expected as read. This
    // holds only for offsets outside those two fields, which is why the rows use 0x1D0004, just
    // after the version, and 0x1DFFFB, just before the stamp.
    ImageCase flippedBit (juce::int64 offset, int bit, const juce::String& where)
    {
        return { "bit " + juce::String (bit) + " of 0x" + juce::String::toHexString (offset) + " flipped (" + where + ")",
                 image (ImageBuilder().withFlippedBit (offset, bit)), ImageCrcWrong, 0x20251231, "1.10" };
    }

    std::vector<ImageCase> imageCases()
    {
        const auto good = ImageBuilder();   // version 1.10, stamp 0x20251231

        // The groups follow the order of the checks: the file itself, its size, the stamp, the
        // version, the CRC. Rows with two defects pin that order; for instance a bad stamp with a
        // bad CRC gives ImageStampInvalid. The out-arguments show how far the loader came: a wrong
        // size leaves both untouched, a bad stamp is stored but the version is not, and a bad
        // version is stored too. A zero byte ends the version text, so '1', '.', '0', 0 reads as
        // "1.0".
        return
        {
            { "good image", image (good), 1, 0x20251231, "1.10" },
            { "version 1.0A", image (ImageBuilder().withVersionText ("1.0A")), 1, 0x20251231, "1.0A" },
            { "stamp 0x20151231", image (ImageBuilder().withStamp (0x20151231)), 1, 0x20151231, "1.10" },
            { "stamp 0x20151231 on erased flash", image (ImageBuilder().withFilledPayload (0xFF).withStamp (0x20151231)), 1, 0x20151231, "1.10" },
            { "stamp 0 has no lower bound", image (ImageBuilder().withStamp (0)), 1, 0, "1.10" },

            { "missing file", missingFile(), ImageMissing, untouchedStamp, untouchedVersion },
            { "empty path", emptyPath(), ImageMissing, untouchedStamp, untouchedVersion },
            { "folder with the name", folderWithTheName(), ImageUnreadable, untouchedStamp, untouchedVersion },

           #if ! JUCE_WINDOWS
            { "link to a good image", special (makeLinkToGoodImage), 1, 0x20251231, "1.10" },
            { "dangling link", special ([] (const juce::File& f) { return makeLink (f, f.getSiblingFile ("gone.bin").getFullPathName()); }),
              ImageMissing, untouchedStamp, untouchedVersion },
            { "link to /dev/zero", special ([] (const juce::File& f) { return makeLink (f, "/dev/zero"); }),
              ImageUnreadable, untouchedStamp, untouchedVersion },
            { "link to a folder", special ([] (const juce::File& f) { return makeLink (f, f.getParentDirectory().getFullPathName()); }),
              ImageUnreadable, untouchedStamp, untouchedVersion },
            { "FIFO", special (makeFifo), ImageUnreadable, untouchedStamp, untouchedVersion },
            { "sparse file of 64 GiB", special ([] (const juce::File& f) { return makeSparse (f, (juce::int64) 64 << 30); }),
              ImageSizeWrong, untouchedStamp, untouchedVersion },
           #endif

            { "empty file", image (ImageBuilder().withSize (0)), ImageSizeWrong, untouchedStamp, untouchedVersion },
            { "size 0x1FFFFF", image (ImageBuilder().withSize (0x1FFFFF)), ImageSizeWrong, untouchedStamp, untouchedVersion },
            { "size 0x200001 with a correct CRC", image (ImageBuilder().withSize (0x200001)), ImageSizeWrong, untouchedStamp, untouchedVersion },
            { "size 0x200001 and a bad stamp", image (ImageBuilder().withSize (0x200001).withBadStamp()), ImageSizeWrong, untouchedStamp, untouchedVersion },

            { "stamp 0x20151301", image (ImageBuilder().withStamp (0x20151301)), ImageStampInvalid, 0x20151301, untouchedVersion },
            { "stamp century 0x21", image (ImageBuilder().withStamp (0x21151231)), ImageStampInvalid, 0x21151231, untouchedVersion },
            { "stamp year 0x51", image (ImageBuilder().withStamp (0x20511231)), ImageStampInvalid, 0x20511231, untouchedVersion },
            { "stamp day 0x32", image (ImageBuilder().withStamp (0x20151232)), ImageStampInvalid, 0x20151232, untouchedVersion },
            { "bad stamp before bad CRC", image (ImageBuilder().withStamp (0x20151301).withBadCrc()), ImageStampInvalid, 0x20151301, untouchedVersion },

            { "version 1,00", image (ImageBuilder().withVersionText ("1,00")), ImageStampInvalid, 0x20251231, "1,00" },
            { "version 1.0 and a zero byte", image (ImageBuilder().withVersionBytes ('1', '.', '0', 0)), ImageStampInvalid, 0x20251231, "1.0" },
            { "version with byte 0x80", image (ImageBuilder().withVersionBytes ('1', '.', '0', 0x80)), ImageStampInvalid, 0x20251231, withCharacter ("1.0", 0x80) },
            { "version with byte 0xFF", image (ImageBuilder().withVersionBytes (0xFF, '.', '0', '0')), ImageStampInvalid, 0x20251231, withCharacter ("", 0xFF) + ".00" },
            { "version first byte 0x2F", image (ImageBuilder().withVersionText ("/.00")), ImageStampInvalid, 0x20251231, "/.00" },
            { "version last byte 0x7B", image (ImageBuilder().withVersionText ("1.0{")), ImageStampInvalid, 0x20251231, "1.0{" },
            { "bad version before bad CRC", image (ImageBuilder().withBadVersion().withBadCrc()), ImageStampInvalid, 0x20251231, "1,10" },

            { "stored CRC spoiled", image (ImageBuilder().withBadCrc()), ImageCrcWrong, 0x20251231, "1.10" },
            { "stored CRC high byte flipped", image (ImageBuilder().withFlippedBit (0x1FFFFF, 7)), ImageCrcWrong, 0x20251231, "1.10" },
            flippedBit (0, 0, "first byte"),
            flippedBit (0x8FFFF, 7, "end of section 0"),
            flippedBit (0x90000, 3, "start of section 1"),
            flippedBit (0x1CFFFF, 0, "end of section 1"),
            flippedBit (0x1D0004, 1, "section 2 after the version"),
            flippedBit (0x1DFFFB, 6, "just before the stamp"),
            flippedBit (0x1E0000, 0, "start of the unsent range"),
            flippedBit (0x1F1234, 5, "inside the unsent range"),
            flippedBit (0x1FFFFD, 7, "last byte under the CRC"),
        };
    }

    class LoadFirmwareImage : public ::testing::TestWithParam<ImageCase>
    {
    protected:
        // gtest builds a new fixture for each test, so every row starts in an empty folder, in
        // both tests below.
        TemporaryFolder temporary;
    };
}

TEST_P (LoadFirmwareImage, GivesTheFirstFailingCheckAndStoresWhatItRead)
{
    const auto& c = GetParam();
    const auto file = c.makeFile (temporary.folder);

    juce::uint32 stamp = untouchedStamp;
    juce::String versionText = untouchedVersion;

    // 31 is the length of the text without its final zero. Starting with something in the block
    // shows that a failed load empties it rather than leaving old bytes to be taken for a checked
    // image.
    juce::MemoryBlock checked ("left over from an earlier check", 31);

    const auto result = loadFirmwareImage (file, stamp, versionText, checked);

    EXPECT_EQ (result, c.expected) << "got 0x" << juce::String::toHexString (result);
    EXPECT_EQ (stamp, c.expectedStamp);
    EXPECT_EQ (versionText, c.expectedVersion);

    // The bytes handed on for the transfer are the file's own, and only those of a good image.
    if (result == 1)
    {
        // Read again only after a verdict of 1. Doing it for every row would wait on the FIFO or
        // never end on /dev/zero.
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (file.loadFileAsData (onDisk));
        EXPECT_EQ (checked.getSize(), (size_t) firmwareImageSize);
        EXPECT_TRUE (checked == onDisk);
    }
    else
    {
        EXPECT_EQ (checked.getSize(), (size_t) 0);
    }
}

// The checks on bytes already in memory give the loader's verdict for every file it could read.
TEST_P (LoadFirmwareImage, TheChecksOnTheBytesInMemoryAgree)
{
    const auto& c = GetParam();

    // The other codes come from reaching the file, not from its contents, so there are no bytes to
    // compare. GTEST_SKIP returns from the test at once.
    if (c.expected != 1 && c.expected != ImageSizeWrong && c.expected != ImageStampInvalid && c.expected != ImageCrcWrong)
        GTEST_SKIP() << "not a file the loader reads";

    const auto file = c.makeFile (temporary.folder);

    // Keeps out the sparse file, which expects ImageSizeWrong and so gets past the check above,
    // but would need 64 GiB of memory. The largest other row is 0x200001 bytes, just over 2 MiB.
    if (! file.existsAsFile() || file.getSize() > 16 * 1024 * 1024)
        GTEST_SKIP() << "not a file to read into memory whole";

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));

    juce::uint32 stamp = untouchedStamp;
    juce::String versionText = untouchedVersion;

    // The size goes in next to the pointer, so the rows that are empty, too short or too long must
    // be refused by their size alone.
    EXPECT_EQ (validateFirmwareImage (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), stamp, versionText), c.expected);
    EXPECT_EQ (stamp, c.expectedStamp);
    EXPECT_EQ (versionText, c.expectedVersion);

    // The load on bytes, the file's load without the file: the same verdict and out-arguments,
    // and the bytes handed on only when they pass.
    stamp = untouchedStamp;
    // Both are set back because the call above has written to them: otherwise a load that stored
    // nothing would still find the right values here.
    versionText = untouchedVersion;
    juce::MemoryBlock checked ("left over from an earlier check", 31);

    EXPECT_EQ (loadFirmwareImageBytes (bytes, stamp, versionText, checked), c.expected);
    EXPECT_EQ (stamp, c.expectedStamp);
    EXPECT_EQ (versionText, c.expectedVersion);

    // On success the whole block must equal the input, not just have its size.
    if (c.expected == 1)
        EXPECT_TRUE (checked == bytes);
    else
        EXPECT_EQ (checked.getSize(), (size_t) 0);
}

// Building the table makes no files; each row writes its own when its test calls makeFile. The
// last argument turns the label into the test's name.
INSTANTIATE_TEST_SUITE_P (ImageFile, LoadFirmwareImage, ::testing::ValuesIn (imageCases()),
                          [] (const ::testing::TestParamInfo<ImageCase>& row) { return testName (row.param.label); });

//==============================================================================
namespace
{
    struct ChoiceCase
    {
        const char* label;
        std::vector<const char*> listed;    // in listing order
        const char* expected;               // nullptr: nothing is chosen
    };

    void PrintTo (const ChoiceCase& c, std::ostream* os)    { *os << c.label; }

    // The fixed parts take 9 and 4 characters, so a name of 16 leaves exactly three for the
    // number; other lengths are passed over. The three are read like atoi: a blank or a sign may
    // lead and the first non-digit ends the number, so "1a9" is 1 and loses to 002, while " 12"
    // beats 011. Only a number above 0 and above the best so far wins, so 0 and negatives are
    // never chosen and the first listed keeps a tie.
    const ChoiceCase choiceCases[] =
    {
        { "v100 over v099 listed first",       { "kldbr1__v099.bin", "kldbr1__v100.bin" }, "kldbr1__v100.bin" },
        { "v100 over v099 listed second",      { "kldbr1__v100.bin", "kldbr1__v099.bin" }, "kldbr1__v100.bin" },
        { "a later lower number keeps the maximum", { "kldbr1__v050.bin", "kldbr1__v100.bin", "kldbr1__v075.bin" }, "kldbr1__v100.bin" },
        { "equal numbers: lower case listed first", { "kldbr1__v100.bin", "KLDBR1__V100.BIN" }, "kldbr1__v100.bin" },
        { "equal numbers: upper case listed first", { "KLDBR1__V100.BIN", "kldbr1__v100.bin" }, "KLDBR1__V100.BIN" },
        { "nothing listed",                    {}, nullptr },
        { "17 characters never chosen",        { "kldbr1__v1000.bin" }, nullptr },
        { "17 characters do not outrank v002", { "kldbr1__v1000.bin", "kldbr1__v002.bin" }, "kldbr1__v002.bin" },
        { "13 characters never chosen",        { "kldbr1__v.bin" }, nullptr },
        { "number 0 never chosen",             { "kldbr1__v000.bin" }, nullptr },
        { "only 0 and 17 characters",          { "kldbr1__v000.bin", "kldbr1__v1000.bin" }, nullptr },
        { "leading blank then 12",             { "kldbr1__v011.bin", "kldbr1__v 12.bin" }, "kldbr1__v 12.bin" },
        { "plus sign then 12",                 { "kldbr1__v011.bin", "kldbr1__v+12.bin" }, "kldbr1__v+12.bin" },
        { "minus 12 never chosen",             { "kldbr1__v-12.bin" }, nullptr },
        { "minus 12 loses to 1",               { "kldbr1__v-12.bin", "kldbr1__v001.bin" }, "kldbr1__v001.bin" },
        { "digits end at the first non-digit", { "kldbr1__v1a9.bin", "kldbr1__v002.bin" }, "kldbr1__v002.bin" },
        { "no digits read as 0",               { "kldbr1__vabc.bin" }, nullptr },
        { "blank after the digits ends them",  { "kldbr1__v2 9.bin", "kldbr1__v003.bin" }, "kldbr1__v003.bin" },
    };

    class ChooseFirmwareImage : public ::testing::TestWithParam<ChoiceCase> {};
}

TEST_P (ChooseFirmwareImage, TakesTheHighestNumberFirstListedOnTies)
{
    const auto& c = GetParam();
    // None of these files exist. The folder only makes the names into the absolute paths
    // juce::File expects; the choice has to come from the names alone.
    const auto folder = juce::File::getCurrentWorkingDirectory();

    juce::Array<juce::File> listed;

    // Adding in the row's order matters, as that order decides between equal numbers.
    for (auto* name : c.listed)
        listed.add (folder.getChildFile (name));

    const auto chosen = chooseFirmwareImage (listed);

    // The names are compared as strings because juce::File's own comparison ignores case on some
    // platforms and could not tell the two tied names apart.
    if (c.expected == nullptr)
        EXPECT_EQ (chosen, juce::File()) << chosen.getFileName();
    else
        EXPECT_EQ (chosen.getFileName(), juce::String (c.expected));   // exact case: which of two equal names won
}

INSTANTIATE_TEST_SUITE_P (ImageFile, ChooseFirmwareImage, ::testing::ValuesIn (choiceCases),
                          [] (const ::testing::TestParamInfo<ChoiceCase>& row) { return testName (row.param.label); });

//==============================================================================
class ListFirmwareImages : public ::testing::Test
{
protected:
    // Takes a path with "/" on every platform and goes down it part by part. File::create also
    // makes missing parent folders, so "sub/..." needs no step of its own.
    void create (const juce::String& relativePath)
    {
        auto file = temporary.folder;

        for (const auto& part : juce::StringArray::fromTokens (relativePath, "/", {}))
            file = file.getChildFile (part);

        // A failure here leaves only this helper; the test that called it goes on.
        ASSERT_TRUE (file.create().wasOk()) << relativePath;
    }

    juce::StringArray listedNames()
    {
        juce::StringArray names;

        for (const auto& file : listFirmwareImages (temporary.folder))
            names.add (file.getFileName());

        // The order of a folder listing depends on the file system, so it is sorted before
        // comparing. false makes the sort heed case.
        names.sort (false);
        return names;
    }

    TemporaryFolder temporary;
};

TEST_F (ListFirmwareImages, ListsMatchingFilesOfAnyCaseAndNothingElse)
{
    // The numbers all differ, so no two names fall together on a file system that ignores case.
    // The file under "sub" shows that subfolders are not searched.
    for (auto* name : { "kldbr1__v100.bin", "KLDBR1__V101.BIN", "Kldbr1__V102.Bin", "kldbr1__v.bin", "kldbr1__v1000.bin",
                        "kldbr1__v103.bin.txt", "xkldbr1__v104.bin", "kldbr1__w105.bin", "other.bin", "sub/kldbr1__v106.bin" })
        create (name);

    // A folder whose name fits the pattern must not be listed as an image.
    ASSERT_TRUE (temporary.folder.getChildFile ("kldbr1__v107.bin").createDirectory().wasOk());

    // The names with no digits or four are expected too: the listing goes by the pattern only, and
    // chooseFirmwareImage sorts them out later.
    const juce::StringArray expected { "KLDBR1__V101.BIN", "Kldbr1__V102.Bin", "kldbr1__v.bin", "kldbr1__v100.bin", "kldbr1__v1000.bin" };
    juce::StringArray sortedExpected (expected);
    sortedExpected.sort (false);

    // Joined into one string, so that a failure shows both lists whole. Both sides went through
    // the same sort.
    EXPECT_EQ (listedNames().joinIntoString (" | "), sortedExpected.joinIntoString (" | "));
}

// The listing's rule for a name, on its own: the pattern, case ignored.
TEST (ImageNames, AreThePatternWhateverTheCase)
{
    struct Case { const char* name; bool expected; };
    // Anything may stand between the "v" and ".bin", even nothing, but the name must begin and end
    // with the pattern: a character in front or a further extension rules it out.
    const Case cases[] =
    {
        { "kldbr1__v100.bin",     true },
        { "KLDBR1__V101.BIN",     true },
        { "Kldbr1__V102.Bin",     true },
        { "kldbr1__v.bin",        true },
        { "kldbr1__v1000.bin",    true },
        { "kldbr1__v103.bin.txt", false },
        { "xkldbr1__v104.bin",    false },
        { "kldbr1__w105.bin",     false },
        { "kldbr1__v106.bi",      false },
        { "",                     false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isFirmwareImageName (c.name), c.expected) << c.name;
}

TEST_F (ListFirmwareImages, OnlyUnchoosableNamesLeaveNothingChosen)
{
    create ("kldbr1__v1000.bin");
    create ("kldbr1__v000.bin");

    // Both names are listed, so the empty result below comes from the choice: one has 17
    // characters, the other the number 0.
    EXPECT_EQ (listFirmwareImages (temporary.folder).size(), 2);
    EXPECT_EQ (chooseFirmwareImage (listFirmwareImages (temporary.folder)), juce::File());
}

TEST_F (ListFirmwareImages, TheNewestImageInAFolderLoads)
{
    // The two names differ in case as well as in number, and each file carries its own version
    // text, so the text read at the end tells which one was really loaded.
    ASSERT_TRUE (ImageBuilder().withVersionText ("1.05").writeTo (temporary.folder.getChildFile ("kldbr1__v105.bin")));
    ASSERT_TRUE (ImageBuilder().withVersionText ("1.06").writeTo (temporary.folder.getChildFile ("KLDBR1__V106.BIN")));

    const auto chosen = chooseFirmwareImage (listFirmwareImages (temporary.folder));
    juce::uint32 stamp = 0;
    juce::String versionText;

    EXPECT_EQ (loadFirmwareImage (chosen, stamp, versionText), 1);
    EXPECT_EQ (versionText, "1.06");
}

// The CRC folds several bytes per step; every length and starting offset must give what the
// plain bit-by-bit definition gives.
TEST (ImageCrc, AgreesWithTheBitwiseDefinitionForEveryLengthAndOffset)
{
    const auto bitwise = [] (const juce::uint8* data, size_t count)
    {
        juce::uint16 crc = 0;

        for (size_t i = 0; i < count; ++i)
        {
            // The byte goes into the upper half. The shift is done in int, and the cast brings the
            // result back to 16 bits.
            crc = (juce::uint16) (crc ^ (data[i] << 8));

            // When the top bit is set, the shift pushes it out and 0x1021 is folded in. For a
            // single 'A' the value starts at 0x4100 and goes through 0x8200, 0x1421, 0x2842,
            // 0x5084, 0xA108, 0x5231 and 0xA462 to 0x58E5, the value in the table at the top.
            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }

        return crc;
    };

    // A fixed seed, so that a mismatch shows up again on the next run with the same bytes.
    juce::Random random (42);
    std::vector<juce::uint8> buffer (200);

    for (auto& b : buffer)
        b = (juce::uint8) random.nextInt (256);

    // Eight offsets cover every position within an 8-byte word, and lengths from 0 to 80 cover
    // each remainder after several whole steps. The furthest byte read is 7 + 80 = 87 bytes in,
    // well within the 200.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; length <= 80; ++length)
            ASSERT_EQ (imageCrc (buffer.data() + offset, length), bitwise (buffer.data() + offset, length))
                << "offset " << offset << ", length " << length;
}
