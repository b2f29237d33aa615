/*
 * Answers each written report from the script, with position marking the next byte to send and
 * never passing the end. setScript and reset put it back to 0 whenever they change the script,
 * which keeps the count of replies left right.
 */
#include "simulator/ReplyScriptModel.h"

#include <algorithm>

void ReplyScriptModel::setScript (const unsigned char* bytes, int length)
{
    if (bytes != nullptr && length > 0)
        script.assign (bytes, bytes + length);
    else
        script.clear();

    position = 0;
}

int ReplyScriptModel::getRepliesLeft() const
{
    const auto left = script.size() - position;
    // Rounds up, since a shorter tail still makes a reply: with 130 bytes left and 64 to a report,
    // 3 replies remain.
    return (int) ((left + HidReport::size - 1) / HidReport::size);
}

void ReplyScriptModel::reset()
{
    script.clear();
    position = 0;
}

DeviceResponse ReplyScriptModel::reportWritten (int, const HidReport& report, int)
{
    DeviceReply reply;

    if (position < script.size())
    {
        const auto count = std::min (script.size() - position, (size_t) HidReport::size);
        std::copy_n (script.begin() + (std::ptrdiff_t) position, count, reply.report.bytes.begin());
        reply.report.length = reply.report.claimedLength = (int) count;
        position += count;
    }
    else
    {
        reply.report.bytes[0] = report.bytes[0];
        reply.report.bytes[1] = refusalCode;
        reply.report.bytes[2] = refusalErrorNumber;
        reply.report.length = reply.report.claimedLength = HidReport::size;
    }

    DeviceResponse response;
    response.replies.push_back (reply);
    return response;
}
