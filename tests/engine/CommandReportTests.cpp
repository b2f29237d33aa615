/*
 * Tests the functions that build a command report, those that decode a version reply, and the
 * 32-bit byte sum. Each command case starts from a buffer full of 0xAA, runs beginCommand and at
 * most one setter on it, and compares the whole report with the expected bytes. The expected zeros
 * therefore also check that beginCommand clears the buffer, which is why a setter has to come
 * after it. The reply test decodes one hand-written report and then alters its text bytes in
 * place.
 */
#include <gtest/gtest.h>

#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"

#include <array>
#include <functional>
#include <vector>

namespace
{
    using Report = std::array<juce::uint8, Protocol::reportSize>;

    // A report full of leftovers from an earlier command, as the shared buffer is in the program.
    Report usedReport()
    {
        // The array needs no initial value because fill() writes every byte. 0xAA is not zero, so
        // a byte that the command fails to clear shows up in the comparison.
        Report report;
        report.fill (0xAA);
        return report;
    }

    // The expected report: the given leading bytes, zeros after them.
    Report reportStartingWith (std::initializer_list<juce::uint8> leading)
    {
        // The empty braces zero every byte before the copy. The copy has no bound of its own, so
        // the list must not be longer than Protocol::reportSize.
        Report report {};
        std::copy (leading.begin(), leading.end(), report.begin());
        return report;
    }
}

//==============================================================================
TEST (CommandReport, EveryCommandIsLaidOutOnAClearedReport)
{
    const std::vector<juce::uint8> data { 1, 2, 3, 0xFE };
    std::vector<juce::uint8> fullChunk ((size_t) Protocol::chunkDataSize);

    // With 62 bytes the values run from 0xC0 to 0xFD, all different and none zero, so a shifted,
    // repeated or dropped byte changes the report.
    for (size_t i = 0; i < fullChunk.size(); ++i)
        fullChunk[i] = (juce::uint8) (0xC0 + i);

    Report fullChunkReport {};
    fullChunkReport[0] = 0xF2;
    fullChunkReport[1] = CmdData;
    std::copy (fullChunk.begin(), fullChunk.end(), fullChunkReport.begin() + 2);

    struct Case
    {
        const char* label;
        std::function<void (juce::uint8*)> build;
        Report expected;
    };

    const Case cases[] =
    {
        { "status query to the device",
          [] (juce::uint8* r) { beginCommand (r, TargetDevice, CmdStatus); },
          reportStartingWith ({ 0xF0, 0x00 }) },

        { "prepare: two little-endian parameters with 0xFF between",
          [] (juce::uint8* r) { beginCommand (r, 0xF1, CmdPrepare); setCommandParameters (r, 0x1D0000, 0x10000); },
          reportStartingWith ({ 0xF1, 0x08, 0x00, 0x00, 0x1D, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x00 }) },

        { "begin block: every byte of both parameters distinct",
          [] (juce::uint8* r) { beginCommand (r, 0xF2, CmdBeginBlock); setCommandParameters (r, 0x12345678, 0x9ABCDEF0); },
          reportStartingWith ({ 0xF2, 0x02, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xF0, 0xDE, 0xBC, 0x9A }) },

        { "checksum: one parameter leaves byte 6 clear",
          [] (juce::uint8* r) { beginCommand (r, 0xF7, CmdChecksum); setCommandParameter (r, 0x01FE0000); },
          reportStartingWith ({ 0xF7, 0x04, 0x00, 0x00, 0xFE, 0x01 }) },

        { "last chunk length",
          [] (juce::uint8* r) { beginCommand (r, 0xF1, CmdLastLength); setLastChunkLength (r, 62); },
          reportStartingWith ({ 0xF1, 0x07, 62 }) },

        { "short last chunk leaves the rest zero",
          [&data] (juce::uint8* r) { beginCommand (r, 0xF7, CmdData); setChunkData (r, data.data(), (int) data.size()); },
          reportStartingWith ({ 0xF7, 0x03, 1, 2, 3, 0xFE }) },

        { "full chunk fills bytes 2 to 63",
          [&fullChunk] (juce::uint8* r) { beginCommand (r, 0xF2, CmdData); setChunkData (r, fullChunk.data(), Protocol::chunkDataSize); },
          fullChunkReport },

        { "completion poll to section 2",
          [] (juce::uint8* r) { beginCommand (r, 0xF7, CmdCompletion); },
          reportStartingWith ({ 0xF7, 0x0A }) },
    };

    for (const auto& c : cases)
    {
        auto report = usedReport();
        c.build (report.data());
        EXPECT_EQ (report, c.expected) << c.label;
    }
}

TEST (CommandReport, VersionReplyStampIsBigEndianAndTextOneCharacterPerByte)
{
    Report reply {};
    // Bytes 2 to 5 hold the stamp and bytes 7 to 10 the text, with a zero in byte 6 between them.
    const juce::uint8 leading[] = { 0xF0, ReplyVersion, 0x20, 0x25, 0x12, 0x31, 0x00, '1', '.', '1', '0' };
    std::copy (std::begin (leading), std::end (leading), reply.begin());

    EXPECT_EQ (replyStamp (reply.data()), 0x20251231u);
    EXPECT_EQ (replyVersionText (reply.data()), "1.10");

    // A device without a version answers four 0xFF bytes, which read as 0.00; a single 0xFF is a
    // character U+00FF, which no version text holds.
    std::fill (reply.begin() + 7, reply.begin() + 11, 0xFF);
    EXPECT_EQ (replyVersionText (reply.data()), "0.00");

    // The text bytes are now 0xFF, 0xFF, '0', 0xFF: one byte other than 0xFF is enough to end the
    // reading as 0.00.
    reply[9] = '0';
    const auto partly = replyVersionText (reply.data());
    ASSERT_EQ (partly.length(), 4);
    EXPECT_EQ (partly[0], (juce::juce_wchar) 0xFF);
    EXPECT_FALSE (isVersionText (partly));
}

//==============================================================================
TEST (ByteSum, AddsUnsignedBytesAndWraps)
{
    struct Case { const char* label; std::vector<juce::uint8> bytes; juce::uint32 expected; };

    // data() of the empty vector may be null, so a count of 0 must read nothing. 0x80 + 0xFF is
    // 0x17F, where signed bytes would give -129. In the wrapping row, 16843009 bytes of 0xFF would
    // sum to exactly 0xFFFFFFFF; the one byte more takes the sum past 32 bits.
    const Case cases[] =
    {
        { "nothing",                           {}, 0 },
        { "bytes of 0x80 and more are unsigned", { 0x80, 0xFF }, 0x17F },
        { "a full block of 0xFF",              std::vector<juce::uint8> (0x20000, 0xFF), 0x1FE0000 },
        // 16843010 * 255 = 2^32 + 254
        { "past 32 bits wraps",                std::vector<juce::uint8> (16843010, 0xFF), 254 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (byteSum (c.bytes.data(), c.bytes.size()), c.expected) << c.label;
}
