/*
 * Checks the byte scripts a reply builder produces against replies written out by hand. Expected
 * rows go through expand, which turns them into the flat byte run that build() should return. The
 * fuzz-input form is checked the other way round: scriptFromFuzzInput unpacks its records, and the
 * result has to equal build() of the same script. The last test counts the replies of a whole
 * update and looks at the first, second and final one by offset, relying on full replies being 64
 * bytes each.
 */
#include <gtest/gtest.h>

#include "simulator/builders/ReplyScriptBuilder.h"

#include <vector>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Replies as a test writes them down: the leading bytes, how many in a row, and whether the
    // reply is only those bytes (a short last one) rather than 64 with zero after them.
    struct Expected
    {
        Bytes leading;
        // A row that leaves this out means one reply; { { 0xF3, 0x81, 0x05 }, 2 } means two
        // identical ones.
        int times = 1;
        bool isShort = false;
    };

    Bytes expand (const std::vector<Expected>& replies)
    {
        Bytes script;

        for (const auto& r : replies)
        {
            auto reply = r.leading;

            // Padding a short reply would hide its length. Left alone, a 3-byte reply after a full
            // one gives 67 bytes, not 128, so it only makes sense as the last entry: anything
            // after it would no longer start on a multiple of 64.
            if (! r.isShort)
                reply.resize (64, 0);

            for (int i = 0; i < r.times; ++i)
                script.insert (script.end(), reply.begin(), reply.end());
        }

        return script;
    }

    // The reply fuzzer's reading of its input, without its cap on the number of replies.
    Bytes scriptFromFuzzInput (const Bytes& input)
    {
        Bytes script;

        // A record is 66 bytes: a two-byte repeat count, low byte first, then one 64-byte reply.
        for (size_t at = 0; at < input.size(); at += 66)
        {
            if (input.size() - at < 66)
            {
                // The tail's count is ignored and its reply bytes are taken once. A tail of 5
                // bytes yields 3; one of 1 or 2 bytes has no reply in it and yields nothing.
                if (input.size() - at > 2)
                    script.insert (script.end(), input.begin() + (std::ptrdiff_t) at + 2, input.end());

                break;
            }

            // A count of 0 still plays the reply once. Bytes 0x04 0x00 read as 4, and the largest
            // count is 65535.
            const auto count = juce::jmax (1, input[at] | (input[at + 1] << 8));

            for (int i = 0; i < count; ++i)
                script.insert (script.end(), input.begin() + (std::ptrdiff_t) at + 2, input.begin() + (std::ptrdiff_t) at + 66);
        }

        return script;
    }

    struct StepCase
    {
        const char* label;
        ReplyScriptBuilder script;
        std::vector<Expected> replies;
    };
}

//==============================================================================
TEST (ReplyScriptBuilder, EachStepMakesTheRepliesItNames)
{
    const StepCase cases[] =
    {
        { "status OK",                      ReplyScriptBuilder().status(),                         { { { 0xF0, 0x80 } } } },
        { "status error 3",                 ReplyScriptBuilder().status (3),                       { { { 0xF0, 0x81, 0x03 } } } },
        { "version: stamp big-endian, text from byte 7",
          ReplyScriptBuilder().version ("1.02", 0x20240315),
          { { { 0xF0, 0x82, 0x20, 0x24, 0x03, 0x15, 0x00, '1', '.', '0', '2' } } } },
        { "version never set",
          ReplyScriptBuilder().versionBytes ({ 0xFF, 0xFF, 0xFF, 0xFF }, 0x20251231),
          { { { 0xF0, 0x82, 0x20, 0x25, 0x12, 0x31, 0x00, 0xFF, 0xFF, 0xFF, 0xFF } } } },
        { "status and version name the device whatever the target",
          ReplyScriptBuilder().forSection (1).status().ok(),
          { { { 0xF0, 0x80 } }, { { 0xF2, 0x80 } } } },
        { "busy alternates its two codes", ReplyScriptBuilder().forSection (0).busy (3),
          { { { 0xF1, 0x83 } }, { { 0xF1, 0x84 } }, { { 0xF1, 0x83 } } } },
        { "the last section's target",      ReplyScriptBuilder().forSection (2).blockDone(),       { { { 0xF7, 0x85 } } } },
        { "an error repeated, to a target of its own",
          ReplyScriptBuilder().forTarget (0xF3).error (5, 2),                                      { { { 0xF3, 0x81, 0x05 }, 2 } } },
        // Begin, 2114 full chunks and one of 4 bytes, its length announced, and the checksum.
        { "a whole block accepted",         ReplyScriptBuilder().forSection (1).blockAccepted(),   { { { 0xF2, 0x80 }, 2118 } } },
        // Begin, 66 full chunks and one of 4 bytes, and its length: no checksum yet.
        { "the shrunk last section sent",   ReplyScriptBuilder().forSection (2).blockSent (0x1000), { { { 0xF7, 0x80 }, 69 } } },
        { "a block of exactly one chunk",   ReplyScriptBuilder().forSection (0).blockAccepted (62), { { { 0xF1, 0x80 }, 4 } } },
        { "a short last reply",
          ReplyScriptBuilder().status().shortReply ({ 0xF0, 0x82, 0x20 }),
          { { { 0xF0, 0x80 } }, { { 0xF0, 0x82, 0x20 }, 1, true } } },
    };

    for (const auto& c : cases)
    {
        // Names the row in any failure message, since every row runs through the same assertions.
        SCOPED_TRACE (c.label);
        const auto expected = expand (c.replies);
        EXPECT_EQ (c.script.build(), expected);
        // Rounds up so that a short last reply counts as one: 67 bytes give (67 + 63) / 64 = 2,
        // while 128 bytes still give 2.
        EXPECT_EQ (c.script.replyCount(), (int) ((expected.size() + 63) / 64));
    }
}

// The size pins down how runs are merged, and the round trip shows that no reply is lost or
// reordered. A run of 70000 exceeds the 65535 a count can hold, so it takes two records, 132
// bytes. In the first-block row, the OK before the block joins the block's own OKs, and the two
// busy codes stay apart, which leaves six records.
TEST (ReplyScriptBuilder, FuzzInputHoldsTheScriptsRepliesInRecords)
{
    struct Case
    {
        const char* label;
        ReplyScriptBuilder script;
        size_t inputSize;
    };

    const Case cases[] =
    {
        { "nothing",                        ReplyScriptBuilder(),                                           0 },
        { "equal replies in a row make one record", ReplyScriptBuilder().ok().ok (4).ok(),                  66 },
        { "each change of reply a record",  ReplyScriptBuilder().status().version ("1.10", 0x20251231),     132 },
        { "a run longer than a count holds", ReplyScriptBuilder().forSection (0).ok (70000),                132 },
        { "a short last reply, a short last record", ReplyScriptBuilder().status().shortReply ({ 0xF0, 0x82, 0x20 }), 66 + 5 },
        { "a first block",                  ReplyScriptBuilder().status().forSection (0).ok().blockAccepted().busy (2).blockDone().ok(), 66 * 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto input = c.script.buildFuzzInput();
        EXPECT_EQ (input.size(), c.inputSize);
        EXPECT_EQ (scriptFromFuzzInput (input), c.script.build());
    }
}

TEST (ReplyScriptBuilder, WholeUpdateAnswersEveryCommandOfTheUpdate)
{
    struct Case
    {
        const char* label;
        juce::uint32 deviceStamp;
        // Summed in the order the replies are played: 31794 when the stamps differ, 21265 when
        // they are equal.
        int replies;
    };

    // Status and version, Prepare, then per block: begin, chunks with the last one's length,
    // checksum and one status poll; and the completion. A block of 0x20000 takes 2119 replies,
    // one of 0x10000 1062 (1058 chunks), one of 0x1000 71.
    const Case cases[] =
    {
        { "stamps differ: all three sections",  0x20240315, 2 + 1 + 14 * 2119 + 2 * 1062 + 1 },
        { "stamps equal: the first one held",   0x20251231, 2 + 1 + 10 * 2119 + 71 + 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The image's stamp is the same in both rows, so the device's stamp alone decides which
        // sections are sent.
        const auto script = ReplyScriptBuilder().wholeUpdate (ImageBuilder().withStamp (0x20251231), "1.02", c.deviceStamp);
        EXPECT_EQ (script.replyCount(), c.replies);

        const auto bytes = script.build();
        // Stops the test before the fixed offsets below could read outside a script of fewer than
        // two replies.
        ASSERT_GE (bytes.size(), (size_t) 128);
        EXPECT_EQ (bytes[0], 0xF0);
        // Byte 1 of the second reply, the version answer that follows the status.
        EXPECT_EQ (bytes[64 + 1], 0x82);
        EXPECT_EQ (bytes[bytes.size() - 64], 0xF7) << "the completion is asked of the last section";
        EXPECT_EQ (bytes[bytes.size() - 63], 0x80);
    }
}
