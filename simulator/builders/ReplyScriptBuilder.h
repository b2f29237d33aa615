#pragma once

#include <juce_core/juce_core.h>

#include "simulator/builders/ImageBuilder.h"

#include <array>
#include <initializer_list>
#include <vector>

//==============================================================================
// Builds what a device says, reply by reply, from a small description, for the simulator's
// reply-script device (SIM_SetReplyScript) and for the reply fuzzer's input, in the same way the
// image builder makes images:
//
//     auto script = ReplyScriptBuilder().status().version ("1.02", 0x20240315)
//                                       .forSection (0).ok().blockAccepted().busy (2).blockDone()
//                                       .build();
//
// Each reply names a target in byte 0: the device as a whole unless forSection() or forTarget()
// chose another for the replies that follow. The status and version replies always name the
// device as a whole, as those queries do. Equal replies in a row are kept as one reply and a
// count, which is what keeps the fuzzer's input short.
class ReplyScriptBuilder final
{
public:
    using Bytes = std::vector<juce::uint8>;

    ReplyScriptBuilder() = default;

    //==============================================================================
    // The target the replies that follow name.
    ReplyScriptBuilder& forDevice();
    ReplyScriptBuilder& forSection (int sectionIndex);     // the section's target in the image layout
    ReplyScriptBuilder& forTarget (juce::uint8 target);

    // Replies to the current target, each `times` times in a row.
    ReplyScriptBuilder& ok (int times = 1);
    ReplyScriptBuilder& error (int errorNumber, int times = 1);
    ReplyScriptBuilder& code (juce::uint8 replyCode, int times = 1);    // any code, zero after it

    // A block being written: `polls` busy answers, alternately 0x83 and 0x84, as the device gives
    // them; then the block's end.
    ReplyScriptBuilder& busy (int polls);
    ReplyScriptBuilder& blockDone();

    // The opening queries' replies, to the device as a whole: the status (0 for OK, otherwise the
    // error with that number) and the version (four characters, or four raw bytes, and the stamp).
    ReplyScriptBuilder& status (int errorNumber = 0);
    ReplyScriptBuilder& version (const juce::String& text, juce::uint32 stamp);
    ReplyScriptBuilder& versionBytes (std::array<juce::uint8, 4> bytes, juce::uint32 stamp);

    // The current target's OK to a block of that length as the worker sends it: to its begin and
    // to every chunk, the last one's length announcement included; blockAccepted() also to its
    // checksum. The block's status polls are not included.
    ReplyScriptBuilder& blockSent (int blockLength);
    ReplyScriptBuilder& blockSent();
    ReplyScriptBuilder& blockAccepted (int blockLength);
    ReplyScriptBuilder& blockAccepted();

    // Every reply of a whole update of the image by a willing device that holds that version:
    // the queries, Prepare, each block accepted and done at its first poll, and the completion.
    // With the device's stamp equal to the image's, the first section is left out and the last
    // one shrinks, as the program does.
    ReplyScriptBuilder& wholeUpdate (const ImageBuilder& image, const juce::String& deviceVersion = "1.02",
                                     juce::uint32 deviceStamp = 0x20240315);

    // The leading bytes of a full reply (the rest zero), `times` times; or a reply of only these
    // bytes, shorter than 64, which can only be the script's last (nothing is added after it).
    ReplyScriptBuilder& reply (std::initializer_list<juce::uint8> leadingBytes, int times = 1);
    ReplyScriptBuilder& shortReply (std::initializer_list<juce::uint8> bytes);

    //==============================================================================
    // How many replies the script holds.
    int replyCount() const;

    // The bytes for SIM_SetReplyScript: every reply in order, 64 bytes each (a short last one less).
    Bytes build() const;

    // The reply fuzzer's input: records of a 16-bit little-endian count and a 64-byte reply; a
    // short last reply as a shorter last record.
    Bytes buildFuzzInput() const;
    bool writeFuzzInputTo (const juce::File& file) const;

    static constexpr int replySize = 64;
    static constexpr int maxRecordCount = 0xFFFF;

private:
    struct Reply
    {
        std::array<juce::uint8, replySize> bytes {};
        int length = replySize;
        int times = 1;
    };

    ReplyScriptBuilder& add (const Reply& reply);
    Reply makeReply (juce::uint8 target, juce::uint8 replyCode) const;

    std::vector<Reply> replies;
    juce::uint8 target = 0xF0;
    bool ended = false;

    // No leak detector: builders are values copied into test tables (see ImageBuilder).
};
