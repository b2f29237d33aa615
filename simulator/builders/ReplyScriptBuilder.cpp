#include "simulator/builders/ReplyScriptBuilder.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/ProtocolConstants.h"

//==============================================================================
ReplyScriptBuilder& ReplyScriptBuilder::forDevice()
{
    return forTarget (TargetDevice);
}

ReplyScriptBuilder& ReplyScriptBuilder::forSection (int sectionIndex)
{
    jassert (sectionIndex >= 0 && sectionIndex < firmwareSectionCount);
    return forTarget (makeFirmwareSection (juce::jlimit (0, firmwareSectionCount - 1, sectionIndex)).targetId);
}

ReplyScriptBuilder& ReplyScriptBuilder::forTarget (juce::uint8 newTarget)
{
    target = newTarget;
    return *this;
}

//==============================================================================
ReplyScriptBuilder& ReplyScriptBuilder::ok (int times)
{
    return code (ReplyOk, times);
}

ReplyScriptBuilder& ReplyScriptBuilder::error (int errorNumber, int times)
{
    auto r = makeReply (target, ReplyError);
    r.bytes[2] = (juce::uint8) errorNumber;
    r.times = times;
    return add (r);
}

ReplyScriptBuilder& ReplyScriptBuilder::code (juce::uint8 replyCode, int times)
{
    auto r = makeReply (target, replyCode);
    r.times = times;
    return add (r);
}

ReplyScriptBuilder& ReplyScriptBuilder::busy (int polls)
{
    for (int i = 0; i < polls; ++i)
        code ((i & 1) == 0 ? ReplyBusy1 : ReplyBusy2);

    return *this;
}

ReplyScriptBuilder& ReplyScriptBuilder::blockDone()
{
    return code (ReplyBlockDone);
}

//==============================================================================
ReplyScriptBuilder& ReplyScriptBuilder::status (int errorNumber)
{
    auto r = makeReply (TargetDevice, errorNumber == 0 ? ReplyOk : ReplyError);
    r.bytes[2] = (juce::uint8) errorNumber;
    return add (r);
}

ReplyScriptBuilder& ReplyScriptBuilder::version (const juce::String& text, juce::uint32 stamp)
{
    std::array<juce::uint8, 4> bytes {};

    for (int i = 0; i < 4; ++i)
    {
        jassert (i >= text.length() || text[i] < 0x100);
        bytes[(size_t) i] = i < text.length() ? (juce::uint8) text[i] : 0;
    }

    return versionBytes (bytes, stamp);
}

ReplyScriptBuilder& ReplyScriptBuilder::versionBytes (std::array<juce::uint8, 4> bytes, juce::uint32 stamp)
{
    // The stamp big-endian in bytes 2 to 5, the text in bytes 7 to 10; byte 6 is left zero, as the
    // simulated device leaves it.
    auto r = makeReply (TargetDevice, ReplyVersion);

    for (int i = 0; i < 4; ++i)
    {
        r.bytes[(size_t) (2 + i)] = (juce::uint8) (stamp >> (24 - 8 * i));
        r.bytes[(size_t) (7 + i)] = bytes[(size_t) i];
    }

    return add (r);
}

//==============================================================================
ReplyScriptBuilder& ReplyScriptBuilder::blockSent (int blockLength)
{
    jassert (blockLength > 0);

    // The begin, every chunk, and the length announcement in front of the last chunk.
    const auto chunks = (blockLength - 1) / Protocol::chunkDataSize + 1;
    return ok (1 + chunks + 1);
}

ReplyScriptBuilder& ReplyScriptBuilder::blockSent()
{
    return blockSent (Protocol::blockLength);
}

ReplyScriptBuilder& ReplyScriptBuilder::blockAccepted (int blockLength)
{
    return blockSent (blockLength).ok();
}

ReplyScriptBuilder& ReplyScriptBuilder::blockAccepted()
{
    return blockAccepted (Protocol::blockLength);
}

ReplyScriptBuilder& ReplyScriptBuilder::wholeUpdate (const ImageBuilder& image, const juce::String& deviceVersion,
                                                     juce::uint32 deviceStamp)
{
    status().version (deviceVersion, deviceStamp);

    const auto firstSectionHeld = deviceStamp == image.getWrittenStamp();
    const auto firstWritten = firstSectionHeld ? 1 : 0;

    forSection (firstWritten).ok();   // Prepare

    for (int index = firstWritten; index < firmwareSectionCount; ++index)
    {
        const auto section = makeFirmwareSection (index);
        const auto size = index == firmwareSectionCount - 1 && firstSectionHeld
                              ? (juce::int64) Protocol::preparedRegionLengthTail
                              : section.size;
        forSection (index);

        for (juce::int64 sent = 0; sent < size; sent += Protocol::blockLength)
            blockAccepted ((int) juce::jmin ((juce::int64) Protocol::blockLength, size - sent)).blockDone();
    }

    // The completion is asked of the last section.
    forSection (firmwareSectionCount - 1).ok();
    return forDevice();
}

//==============================================================================
ReplyScriptBuilder& ReplyScriptBuilder::reply (std::initializer_list<juce::uint8> leadingBytes, int times)
{
    jassert (leadingBytes.size() <= (size_t) replySize);

    Reply r;
    std::copy_n (leadingBytes.begin(), juce::jmin (leadingBytes.size(), (size_t) replySize), r.bytes.begin());
    r.times = times;
    return add (r);
}

ReplyScriptBuilder& ReplyScriptBuilder::shortReply (std::initializer_list<juce::uint8> bytes)
{
    jassert (bytes.size() > 0 && bytes.size() < (size_t) replySize);

    Reply r;
    std::copy_n (bytes.begin(), juce::jmin (bytes.size(), (size_t) replySize), r.bytes.begin());
    r.length = (int) juce::jmin (bytes.size(), (size_t) replySize);
    add (r);
    ended = true;
    return *this;
}

//==============================================================================
int ReplyScriptBuilder::replyCount() const
{
    int count = 0;

    for (const auto& r : replies)
        count += r.times;

    return count;
}

ReplyScriptBuilder::Bytes ReplyScriptBuilder::build() const
{
    Bytes script;

    for (const auto& r : replies)
        for (int i = 0; i < r.times; ++i)
            script.insert (script.end(), r.bytes.begin(), r.bytes.begin() + r.length);

    return script;
}

ReplyScriptBuilder::Bytes ReplyScriptBuilder::buildFuzzInput() const
{
    Bytes input;

    for (const auto& r : replies)
    {
        // A count of 0 would also mean once; larger runs than a count holds take several records.
        for (auto left = r.times; left > 0; left -= maxRecordCount)
        {
            const auto count = juce::jmin (left, maxRecordCount);
            input.push_back ((juce::uint8) (count & 0xFF));
            input.push_back ((juce::uint8) (count >> 8));
            input.insert (input.end(), r.bytes.begin(), r.bytes.begin() + r.length);
        }
    }

    return input;
}

bool ReplyScriptBuilder::writeFuzzInputTo (const juce::File& file) const
{
    const auto input = buildFuzzInput();

    if (input.empty())
        return file.deleteFile() && file.create().wasOk();

    return file.replaceWithData (input.data(), input.size());
}

//==============================================================================
ReplyScriptBuilder& ReplyScriptBuilder::add (const Reply& r)
{
    // A short reply can only be the last: the device model sends a shorter report only at the end.
    jassert (! ended);

    if (ended || r.times <= 0)
        return *this;

    if (! replies.empty() && replies.back().length == r.length && replies.back().bytes == r.bytes)
        replies.back().times += r.times;
    else
        replies.push_back (r);

    return *this;
}

ReplyScriptBuilder::Reply ReplyScriptBuilder::makeReply (juce::uint8 replyTarget, juce::uint8 replyCode) const
{
    Reply r;
    r.bytes[0] = replyTarget;
    r.bytes[1] = replyCode;
    return r;
}
