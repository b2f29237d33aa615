/*
 * Plays the device's side of the firmware update protocol in memory: each written report is
 * checked, acted on and answered, and the flash it rewrites is an array that can be dumped to a
 * file. reportWritten is the way in: it looks up a fault to inject, lets answer judge the command
 * and change the state, then bends, delays, doubles or drops the reply. A block goes through a
 * fixed order: Prepare, BeginBlock, Data chunks with the last one announced by LastLength,
 * Checksum, then BlockStatus until it is reported done. openBlock and writtenBlock hold the place
 * in that order, and a command that comes out of turn is refused and recorded as a violation
 * through expect. Scenario lines and the setters choose the version, latency, busy counts and
 * faults; reset puts them all back.
 */
#include "simulator/KeldarBrimoModel.h"
#include "simulator/CFile.h"
#include "simulator/ScenarioFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
    // Byte 0 of a report is the target and byte 1 the code, in commands and replies alike; a reply
    // repeats the target of its command.
    enum : std::uint8_t
    {
        targetDevice = 0xF0, targetLastSection = 0xF7,

        // These codes also index commandNames, and answer takes everything above cmdCompletion as
        // unknown. A new command therefore needs the next free number, a name at the same place in
        // that table, and the upper limit in answer moved.
        cmdStatus = 0x00, cmdVersion = 0x01, cmdBeginBlock = 0x02, cmdData = 0x03, cmdChecksum = 0x04,
        cmdBlockStatus = 0x05, cmdFinish = 0x06, cmdLastLength = 0x07, cmdPrepare = 0x08, cmdLeave = 0x09,
        cmdCompletion = 0x0A,

        replyOk = 0x80, replyError = 0x81, replyVersion = 0x82, replyBusy1 = 0x83, replyBusy2 = 0x84,
        replyBlockDone = 0x85
    };

    // The error number of a command the device refuses to act on, and of a block it cannot confirm.
    constexpr std::uint8_t errorRefused = 5, errorBlockUnconfirmed = 2;

    // Four raw characters, copied as they are into the Version reply, with no terminating zero.
    const std::uint8_t defaultVersion[4] = { '1', '.', '0', '2' };
    constexpr std::uint32_t defaultStamp = 0x20240315;

    const char* const commandNames[] =
    {
        "Status", "Version", "BeginBlock", "Data", "Checksum", "BlockStatus", "Finish", "LastLength",
        "Prepare", "Leave", "Completion"
    };

    std::string hexByte (std::uint8_t value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%02X", (unsigned int) value);
        return text;
    }

    // Everything not set here stays zero, so a reply never carries bytes of an earlier one.
    std::array<std::uint8_t, HidReport::size> makeReply (std::uint8_t target, std::uint8_t code, std::uint8_t errorNumber = 0)
    {
        std::array<std::uint8_t, HidReport::size> reply {};
        reply[0] = target;
        reply[1] = code;
        reply[2] = errorNumber;
        return reply;
    }

    // Command parameters come lowest byte first: 00 00 09 00 reads as 0x00090000. The stamp in the
    // Version reply goes the other way round.
    std::uint32_t readLittleEndian (const std::uint8_t* bytes)
    {
        return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
             | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
    }

    // Empty for a word that is no number as well as for one out of range. The limits passed in
    // must themselves fit an int, as the value is narrowed after the comparison.
    std::optional<int> toBoundedInt (const std::string& word, std::int64_t minimum, std::int64_t maximum)
    {
        const auto value = ScenarioFile::parseNumber (word);

        if (! value.has_value() || *value < minimum || *value > maximum)
            return {};

        return (int) *value;
    }

    int hexDigit (char c)
    {
        if (c >= '0' && c <= '9')   return c - '0';
        if (c >= 'a' && c <= 'f')   return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')   return c - 'A' + 10;
        return -1;
    }
}

//==============================================================================
KeldarBrimoModel::KeldarBrimoModel()
{
    // The defaults are set in reset alone, so a new model and one that was reset start out the
    // same.
    reset();
}

void KeldarBrimoModel::reset()
{
    // The whole flash reads 0xFF until a block is written, so bytes the program never sent stand
    // out in a dump unless they were meant to be 0xFF.
    flash.assign ((size_t) flashSize, 0xFF);
    std::copy (std::begin (defaultVersion), std::end (defaultVersion), versionBytes.begin());
    stamp = defaultStamp;
    latencyMs = blockBusyReplies = completionNotYetReplies = 0;
    faults.clear();
    // With the path gone, a later Finish or finalise writes no file until a scenario names one
    // again.
    flashDumpPath.clear();

    prepared = false;
    openBlock.reset();
    writtenBlock.reset();
    completionNotYetLeft = 0;

    commandCounts.fill (0);
    offeredCounts.fill (0);
    commandsReceived = violationCount = blocksWritten = finishCount = 0;
    violationTexts.clear();
}

void KeldarBrimoModel::libraryFinalised()
{
    // Written here too, so a run that never reached Finish still leaves its flash on disk.
    dumpFlash();
}

//==============================================================================
DeviceResponse KeldarBrimoModel::reportWritten (int, const HidReport& report, int length)
{
    const auto& command = report.bytes;
    const auto code = command[1];
    // offeredCounts goes up before the lookup, so the first report with a code is occurrence 1 and
    // 0 stays free to mean every occurrence. It also counts reports whose write fails: if the
    // first Data report fails that way, its resend is occurrence 2.
    const auto* fault = findFault (code, ++offeredCounts[code]);
    DeviceResponse response;

    // The report never arrived, so the device must not know of it: this returns before the
    // received counts rise and before answer can change any state.
    if (fault != nullptr && fault->kind == FaultKind::writeFails)
    {
        response.writeFailed = true;
        return response;
    }

    // Raised before answer runs, because expect puts this number into the violation text; the
    // first report received is report 1.
    ++commandsReceived;
    ++commandCounts[code];

    // Passes the fault on to checkBlock, which answer may call, and holds for this one report
    // only.
    losesBlock = fault != nullptr && fault->kind == FaultKind::loseBlock;
    // The command is carried out in full before a fault touches its reply. A Data report whose
    // reply is dropped has still added its bytes to the block, so the program sending it again
    // would add them twice or run past the end.
    auto reply = answer (command, length);
    losesBlock = false;

    if (fault != nullptr)
    {
        if (fault->kind == FaultKind::remove)
        {
            // Whatever the device was doing is lost with it.
            openBlock.reset();
            writtenBlock.reset();
            // No reply goes out, though the command has taken effect: a Checksum that triggers the
            // removal has already put its block into the flash.
            response.unplugged = true;
            return response;
        }

        // Unlike `remove`, this lets the reply go out first and unplugs the device `value` ms
        // later.
        if (fault->kind == FaultKind::removeAfter)
        {
            response.unplugged = true;
            response.unplugDelay = std::chrono::milliseconds (fault->value);
        }

        // Finish and unknown commands get no reply, so there is nothing here for a fault to alter.
        if (reply.has_value())
        {
            switch (fault->kind)
            {
                case FaultKind::noReply:
                    reply.reset();
                    break;

                case FaultKind::error:
                    // Clears all but the target, so that a Version reply turned into an error does
                    // not keep its stamp and version bytes.
                    std::fill (reply->begin() + 1, reply->end(), (std::uint8_t) 0);
                    (*reply)[1] = replyError;
                    (*reply)[2] = (std::uint8_t) fault->value;
                    break;

                // Value 0 means any target but the right one: a reply due from 0xF0 then claims
                // 0xF1, and one from a section claims 0xF0.
                case FaultKind::otherTarget:
                    (*reply)[0] = fault->value != 0 ? (std::uint8_t) fault->value
                                                    : (command[0] == targetDevice ? (std::uint8_t) 0xF1 : (std::uint8_t) targetDevice);
                    break;

                // Only the code changes; the rest of the reply stays as answer built it.
                case FaultKind::code:
                    (*reply)[1] = (std::uint8_t) fault->value;
                    break;

                // These kinds do their work outside this switch: two have returned already,
                // removeAfter has set its delay above, loseBlock acts in checkBlock, and repeat
                // and late follow below.
                case FaultKind::remove:
                case FaultKind::repeat:
                case FaultKind::writeFails:
                case FaultKind::removeAfter:
                case FaultKind::loseBlock:
                case FaultKind::late:
                    break;
            }
        }
    }

    if (reply.has_value())
    {
        DeviceReply deviceReply;
        deviceReply.report.bytes = *reply;
        deviceReply.report.length = deviceReply.report.claimedLength = HidReport::size;
        // A late fault adds to the normal latency: 20 ms of latency and a late value of 5000 make
        // the reply readable after 5020 ms.
        deviceReply.delay = std::chrono::milliseconds (latencyMs + (fault != nullptr && fault->kind == FaultKind::late ? fault->value : 0));
        response.replies.push_back (deviceReply);

        if (fault != nullptr && fault->kind == FaultKind::repeat)
        {
            // The copy keeps the first reply's delay, so both become readable together; only the
            // announcement of the second is held back by `value`.
            auto copy = deviceReply;
            copy.noticeDelay = std::chrono::milliseconds (fault->value);
            response.replies.push_back (copy);
        }
    }

    return response;
}

// Empty means the device stays silent. The checks are chained so that the first one to fail ends
// the judging, which records at most one violation for a report.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::answer (const Report& command, int length)
{
    const auto target = command[0];
    const auto code = command[1];

    // Echoes the target even when the command is refused, so the program can match the refusal to
    // its command.
    const auto refused = makeReply (target, replyError, errorRefused);

    if (! expect (isKnownTarget (target), command, "unknown target")
         || ! expect (code <= cmdCompletion, command, "unknown command code"))
        return {};

    // A device takes output reports whole; a short one is not a command, and it says so when it can.
    if (! expect (length == HidReport::size, command, "a report of " + std::to_string (length) + " bytes, not 64"))
        return code == cmdFinish ? std::nullopt : std::optional<Report> (refused);

    switch (code)
    {
        case cmdStatus:
        case cmdLeave:
            if (! (expect (target == targetDevice, command, "not sent to the device as a whole (0xF0)")
                    && expect (isZeroFrom (command, 2), command, "nonzero bytes after the command code")))
                return refused;

            // Leave drops the update in progress, including a block half received. Blocks already
            // checked stay in the flash, and a new Prepare is needed before the next BeginBlock.
            if (code == cmdLeave)
            {
                prepared = false;
                openBlock.reset();
                writtenBlock.reset();
            }

            return makeReply (target, replyOk);

        case cmdVersion:
        {
            if (! (expect (target == targetDevice, command, "not sent to the device as a whole (0xF0)")
                    && expect (isZeroFrom (command, 2), command, "nonzero bytes after the command code")))
                return refused;

            // Layout of the reply: target, code, the stamp in bytes 2 to 5, a zero in byte 6, the
            // version in bytes 7 to 10.
            auto r = makeReply (target, replyVersion);

            // Highest byte first: the default stamp 0x20240315 goes out as 20 24 03 15, the shift
            // running 24, 16, 8, 0.
            for (int i = 0; i < 4; ++i)
                r[(size_t) (2 + i)] = (std::uint8_t) (stamp >> (24 - 8 * i));

            std::copy (versionBytes.begin(), versionBytes.end(), r.begin() + 7);
            return r;
        }

        case cmdPrepare:
        {
            const auto address = readLittleEndian (command.data() + 2);
            const auto regionLength = readLittleEndian (command.data() + 7);

            // The length is compared with what is left after the address, not added to it: address
            // 2 and length 0xFFFFFFFF would add up to 1 in 32 bits and pass. The subtraction
            // cannot wrap, as the address has been found below flashSize first.
            if (! (expect (findSection (target) != nullptr, command, "not sent to a section's target")
                    && expect (command[6] == 0xFF, command, "byte 6 is not 0xFF")
                    && expect (isZeroFrom (command, 11), command, "nonzero bytes after the second parameter")
                    && expect (regionLength > 0 && address < (std::uint32_t) flashSize
                                 && regionLength <= (std::uint32_t) flashSize - address,
                               command, "region outside the flash")))
                return refused;

            // One flag for the whole device: after a Prepare to one section, blocks for the others
            // are accepted too, until Leave or a reset.
            prepared = true;
            // Refilled by every accepted Prepare, so each update meets the configured number of
            // "not finished yet" answers.
            completionNotYetLeft = completionNotYetReplies;
            return makeReply (target, replyOk);
        }

        case cmdBeginBlock:     return beginBlock (command);
        case cmdData:           return takeData (command);
        case cmdLastLength:     return announceLastLength (command);
        case cmdChecksum:       return checkBlock (command);
        case cmdBlockStatus:    return reportBlockStatus (command);
        case cmdCompletion:     return reportCompletion (command);

        case cmdFinish:
            if (expect (target == targetDevice, command, "not sent to the device as a whole (0xF0)")
                 && expect (isZeroFrom (command, 2), command, "nonzero bytes after the command code"))
            {
                // Only a well-formed Finish is counted and dumps the flash.
                ++finishCount;
                dumpFlash();
            }

            // Finish is never answered, whether it was accepted or not, so a program that waits
            // for a reply to it runs into its time-out.
            return {};

        default:
            return {};
    }
}

// Opens a block, which Data then fills and Checksum closes. Only one block can be under way, from
// here until BlockStatus has reported it written.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::beginBlock (const Report& command)
{
    const auto target = command[0];
    const auto* section = findSection (target);
    const auto address = readLittleEndian (command.data() + 2);
    const auto length = readLittleEndian (command.data() + 7);

    const auto refusal = makeReply (target, replyError, errorRefused);

    // The order matters: the section must be known before its limits are read, and the address
    // must lie below the section's end before it is subtracted from it. In section 0xF7, which
    // ends at 0x1E0000, a block at 0x1DFFF0 may be 0x10 bytes long; with 0x11 it is refused.
    if (! (expect (section != nullptr, command, "not sent to a section's target")
            && expect (command[6] == 0xFF, command, "byte 6 is not 0xFF")
            && expect (isZeroFrom (command, 11), command, "nonzero bytes after the second parameter")
            && expect (prepared, command, "block begun before Prepare")
            && expect (! openBlock.has_value(), command, "block begun before the last one was checked")
            && expect (! writtenBlock.has_value(), command, "block begun before the last one was reported written")
            && expect (length >= 1 && length <= (std::uint32_t) maxBlockLength, command,
                       "block length " + std::to_string (length) + " outside 1..0x20000")
            && expect (address >= section->start && address < section->end, command,
                       "address outside the section of target " + hexByte (target))
            && expect (length <= section->end - address, command, "block crosses the end of its section")))
        return refusal;

    OpenBlock block;
    block.target = target;
    block.address = address;
    block.length = length;
    // The length has passed its limit above, so a wild parameter cannot ask for gigabytes here.
    block.data.reserve (length);
    openBlock = std::move (block);
    return makeReply (target, replyOk);
}

// Adds one chunk to the open block: a full one of 62 bytes, or the last one with the length
// announced before it. A refused chunk leaves the block as it was.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::takeData (const Report& command)
{
    const auto target = command[0];
    const auto refusal = makeReply (target, replyError, errorRefused);

    if (! (expect (findSection (target) != nullptr, command, "not sent to a section's target")
            && expect (openBlock.has_value(), command, "data without a block")
            && expect (openBlock->target == target, command, "data for another section's block")))
        return refusal;

    auto& block = *openBlock;
    // Cannot go negative: a full chunk is taken only while more than that remains, and a last one
    // has been matched with the rest exactly.
    const auto remaining = (int) (block.length - (std::uint32_t) block.data.size());

    if (! expect (remaining > 0, command, "data past the end of the block"))
        return refusal;

    int count = chunkLength;

    if (block.announcedLast > 0)
    {
        count = block.announcedLast;

        // The padding behind a short last chunk has to be zero. For an announced length of 62
        // there is no padding, and the check passes with nothing to look at.
        if (! expect (isZeroFrom (command, 2 + count), command, "nonzero bytes after the announced last chunk"))
            return refusal;

        // Used up by the chunk it was meant for. A chunk refused for its padding returns before
        // this, so the announcement still holds for a corrected one.
        block.announcedLast = 0;
    }
    else if (! expect (remaining > chunkLength, command, "last chunk of the block not announced by its length"))
    {
        return refusal;
    }

    block.data.insert (block.data.end(), command.begin() + 2, command.begin() + 2 + count);
    return makeReply (target, replyOk);
}

// Must come directly before the last chunk: it has to name exactly the bytes still missing, and
// takeData then takes that many. It may be sent once per block.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::announceLastLength (const Report& command)
{
    const auto target = command[0];
    const int lastLength = command[2];
    const auto refusal = makeReply (target, replyError, errorRefused);

    if (! (expect (findSection (target) != nullptr, command, "not sent to a section's target")
            && expect (isZeroFrom (command, 3), command, "nonzero bytes after the length")
            && expect (lastLength >= 1 && lastLength <= chunkLength, command,
                       "last length " + std::to_string (lastLength) + " outside 1..62")
            && expect (openBlock.has_value(), command, "last length without a block")
            && expect (openBlock->target == target, command, "last length for another section's block")
            && expect (openBlock->announcedLast == 0, command, "last length announced twice")))
        return refusal;

    const auto remaining = (int) (openBlock->length - (std::uint32_t) openBlock->data.size());

    // A block of 0x20000 bytes leaves 4 after 2114 full chunks, so only a length of 4 is accepted
    // there. Sent earlier it is refused, since more than 62 bytes remain.
    if (! expect (lastLength == remaining, command,
                  "last length " + std::to_string (lastLength) + " but " + std::to_string (remaining) + " bytes remain"))
        return refusal;

    openBlock->announcedLast = lastLength;
    return makeReply (target, replyOk);
}

// Closes the open block and writes it to the flash if it is complete and its sum is right. A
// malformed report gets the general refusal and leaves the block open; a block that cannot be
// confirmed gets the other error number.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::checkBlock (const Report& command)
{
    const auto target = command[0];
    const auto refusal = makeReply (target, replyError, errorRefused);

    if (! (expect (findSection (target) != nullptr, command, "not sent to a section's target")
            && expect (isZeroFrom (command, 6), command, "nonzero bytes after the sum")))
        return refusal;

    const auto unconfirmed = makeReply (target, replyError, errorBlockUnconfirmed);

    // A checksum for another section's block returns here, before the open block is given up.
    if (! (expect (openBlock.has_value(), command, "checksum without a block")
            && expect (openBlock->target == target, command, "checksum for another section's block")))
        return unconfirmed;

    // Checked or not, the block is over: the program has to begin it again.
    const auto block = std::move (*openBlock);
    // Moving the block out leaves the optional still holding an empty one; without this reset the
    // next BeginBlock would be refused as coming too early.
    openBlock.reset();

    if (! expect (block.data.size() == block.length, command,
                  "checksum after " + std::to_string (block.data.size()) + " of " + std::to_string (block.length) + " bytes"))
        return unconfirmed;

    // The plain sum of all bytes. The largest block, 0x20000 bytes of 255, gives 33423360, so 32
    // bits never overflow. Bytes 01 02 FF sum to 0x102, which the report carries as 02 01 00 00.
    std::uint32_t sum = 0;

    for (const auto byte : block.data)
        sum += byte;

    // Not recorded as a violation: a wrong sum is answered with the error alone.
    if (sum != readLittleEndian (command.data() + 2))
        return unconfirmed;

    // With the loseBlock fault the device goes on as if all were well, down to the "block done"
    // reply, but the flash keeps its old bytes and the block is not counted.
    if (! losesBlock)
    {
        // beginBlock has checked that address and length stay within the section, and the size
        // check above that the data has just that length.
        std::copy (block.data.begin(), block.data.end(), flash.begin() + (std::ptrdiff_t) block.address);
        ++blocksWritten;
    }

    WrittenBlock written;
    written.target = target;
    written.busyRepliesLeft = blockBusyReplies;
    // Every block starts its busy replies with the same code, whatever the block before ended on.
    written.nextBusyCode = replyBusy1;
    writtenBlock = written;

    return makeReply (target, replyOk);
}

// Answers the polling after a Checksum. With three busy replies set, the program reads 0x83, 0x84,
// 0x83 and then 0x85.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::reportBlockStatus (const Report& command)
{
    const auto target = command[0];
    const auto refusal = makeReply (target, replyError, errorRefused);

    if (! (expect (findSection (target) != nullptr, command, "not sent to a section's target")
            && expect (isZeroFrom (command, 2), command, "nonzero bytes after the command code")
            && expect (writtenBlock.has_value(), command, "block status without a written block")
            && expect (writtenBlock->target == target, command, "block status for another section's block")))
        return refusal;

    if (writtenBlock->busyRepliesLeft > 0)
    {
        const auto busyCode = writtenBlock->nextBusyCode;
        --writtenBlock->busyRepliesLeft;
        writtenBlock->nextBusyCode = busyCode == replyBusy1 ? replyBusy2 : replyBusy1;
        return makeReply (target, busyCode);
    }

    // From here the next BeginBlock or Completion is accepted, and one more BlockStatus counts as
    // a violation.
    writtenBlock.reset();
    return makeReply (target, replyBlockDone);
}

// Answers the polling at the end of an update, and refuses while a block is still open or not yet
// reported written. With two "not yet" replies set, the program reads two errors with number 0,
// then Ok.
std::optional<KeldarBrimoModel::Report> KeldarBrimoModel::reportCompletion (const Report& command)
{
    const auto target = command[0];
    const auto refusal = makeReply (target, replyError, errorRefused);

    if (! (expect (target == targetLastSection, command, "not sent to the last section's target (0xF7)")
            && expect (isZeroFrom (command, 2), command, "nonzero bytes after the command code")
            && expect (! openBlock.has_value() && ! writtenBlock.has_value(), command,
                       "completion asked before the last block was reported written")))
        return refusal;

    if (completionNotYetLeft > 0)
    {
        --completionNotYetLeft;
        return makeReply (target, replyError, 0);   // error number 0: not finished yet
    }

    return makeReply (target, replyOk);
}

//==============================================================================
bool KeldarBrimoModel::applySetting (const std::string& keyword, const std::vector<std::string>& words, const std::string& rest)
{
    // For settings of exactly one number; a missing or an extra word gives empty, as does a number
    // outside the limits.
    const auto oneNumber = [&words] (std::int64_t minimum, std::int64_t maximum) -> std::optional<int>
    {
        if (words.size() != 1)
            return {};

        return toBoundedInt (words[0], minimum, maximum);
    };

    if (keyword == "device-version")
    {
        // Exactly four characters, as the reply has a fixed place for them; a shorter or longer
        // version is not taken.
        if (words.size() != 1 || words[0].size() != versionBytes.size())
            return false;

        std::copy (words[0].begin(), words[0].end(), versionBytes.begin());
        return true;
    }

    if (keyword == "device-version-hex")
    {
        if (words.size() != 1 || words[0].size() != 2 * versionBytes.size())
            return false;

        // Collected aside first, so that a bad digit halfway leaves the old version untouched. The
        // word 312E3035 gives the bytes 31 2E 30 35, the text "1.05".
        std::array<std::uint8_t, 4> bytes {};

        for (size_t i = 0; i < bytes.size(); ++i)
        {
            const auto high = hexDigit (words[0][2 * i]), low = hexDigit (words[0][2 * i + 1]);

            if (high < 0 || low < 0)
                return false;

            bytes[i] = (std::uint8_t) (high * 16 + low);
        }

        versionBytes = bytes;
        return true;
    }

    if (keyword == "device-stamp")
    {
        // oneNumber would not do here: a stamp may use all 32 bits, and those from 0x80000000 up
        // do not fit an int.
        const auto value = words.size() == 1 ? ScenarioFile::parseNumber (words[0]) : std::nullopt;

        if (! value.has_value() || *value < 0 || *value > (std::int64_t) std::numeric_limits<std::uint32_t>::max())
            return false;

        stamp = (std::uint32_t) *value;
        return true;
    }

    if (keyword == "latency-ms")
    {
        // A latency out of range leaves the setting as it was, while setReplyLatency pulls it to
        // the nearest limit.
        const auto value = oneNumber (0, maxLatencyMs);

        if (value.has_value())
            latencyMs = *value;

        return value.has_value();
    }

    if (keyword == "block-busy-polls" || keyword == "completion-polls")
    {
        const auto value = oneNumber (0, std::numeric_limits<int>::max());

        if (! value.has_value())
            return false;

        // setBusyPolls takes both counts, so the one this line does not name is passed back with
        // its present value.
        if (keyword == "block-busy-polls")
            setBusyPolls (*value, completionNotYetReplies);
        else
            setBusyPolls (blockBusyReplies, *value);

        return true;
    }

    // The words are command code, occurrence, kind and, for some kinds, a value: 3, 2, error, 7
    // answers the second Data report with error number 7.
    if (keyword == "fault")
    {
        static const std::pair<const char*, FaultKind> kindNames[] =
        {
            { "no-reply", FaultKind::noReply }, { "error", FaultKind::error }, { "other-target", FaultKind::otherTarget },
            { "code", FaultKind::code }, { "remove", FaultKind::remove }, { "repeat", FaultKind::repeat },
            { "write-fails", FaultKind::writeFails }, { "remove-after-ms", FaultKind::removeAfter },
            { "lose-block", FaultKind::loseBlock }, { "late-ms", FaultKind::late }
        };

        if (words.size() < 3 || words.size() > 4)
            return false;

        const auto* kind = std::find_if (std::begin (kindNames), std::end (kindNames),
                                         [&words] (const auto& name) { return words[2] == name.first; });

        if (kind == std::end (kindNames))
            return false;

        // A delay is in ms; every other value is a byte.
        const auto isDelay = takesDelay (kind->second);
        const auto maxValue = isDelay ? maxLatencyMs : 255;
        const auto code = toBoundedInt (words[0], 0, 255);
        const auto occurrence = toBoundedInt (words[1], 0, std::numeric_limits<int>::max());
        // A value left out counts as 0, which for other-target means that the model picks the
        // wrong target itself.
        const auto value = words.size() == 4 ? toBoundedInt (words[3], 0, maxValue) : std::optional<int> (0);

        if (! code.has_value() || ! occurrence.has_value() || ! value.has_value())
            return false;

        // A replacement byte or a delay has to be named; the other kinds take none.
        const bool needsValue = kind->second == FaultKind::error || kind->second == FaultKind::code || isDelay;
        const bool mayHaveValue = needsValue || kind->second == FaultKind::otherTarget;

        // Refuses a line with a value its kind would ignore, so a mistake in a scenario does not
        // pass for a working fault.
        if ((needsValue && words.size() != 4) || (! mayHaveValue && words.size() != 3))
            return false;

        return setFault (*code, *occurrence, (int) kind->second, *value);
    }

    if (keyword == "flash-dump")
    {
        if (rest.empty())
            return false;

        // Only remembered here; the file is written at Finish and when the library is finalised.
        flashDumpPath = rest;
        return true;
    }

    return false;
}

//==============================================================================
void KeldarBrimoModel::setVersion (const unsigned char* newVersionBytes, std::uint32_t newStamp)
{
    // Null keeps the present version and changes the stamp alone; otherwise the pointer must lead
    // to as many bytes as versionBytes holds.
    if (newVersionBytes != nullptr)
        std::copy (newVersionBytes, newVersionBytes + versionBytes.size(), versionBytes.begin());

    stamp = newStamp;
}

void KeldarBrimoModel::setReplyLatency (int milliseconds)
{
    latencyMs = std::clamp (milliseconds, 0, maxLatencyMs);
}

void KeldarBrimoModel::setBusyPolls (int newBlockBusyReplies, int newCompletionNotYetReplies)
{
    // Negative counts are taken as none.
    blockBusyReplies = std::max (newBlockBusyReplies, 0);
    completionNotYetReplies = std::max (newCompletionNotYetReplies, 0);

    // Takes effect for the completion being awaited now, not only for the next update.
    completionNotYetLeft = completionNotYetReplies;
}

// Adds a fault, or replaces the one set for the same code and occurrence, so no two ever compete
// for one report. False, with nothing changed, for arguments out of range.
bool KeldarBrimoModel::setFault (int commandCode, int occurrence, int kind, int value)
{
    // Takes noReply as the first kind and late as the last: a new kind has to stand between them,
    // or this limit has to move with it.
    if (commandCode < 0 || commandCode > 255 || occurrence < 0
         || kind < (int) FaultKind::noReply || kind > (int) FaultKind::late)
        return false;

    if (takesDelay ((FaultKind) kind) && (value < 0 || value > maxLatencyMs))
        return false;

    faults.erase (std::remove_if (faults.begin(), faults.end(),
                                  [=] (const Fault& f) { return f.commandCode == commandCode && f.occurrence == occurrence; }),
                  faults.end());
    faults.push_back ({ commandCode, occurrence, (FaultKind) kind, value });
    return true;
}

void KeldarBrimoModel::clearFaults()
{
    faults.clear();
}

//==============================================================================
int KeldarBrimoModel::getCommandCount (int commandCode) const
{
    // Counts the reports that reached the device, refused ones included, but not those whose write
    // failed.
    return commandCode >= 0 && commandCode < (int) commandCounts.size() ? commandCounts[(size_t) commandCode] : 0;
}

std::optional<std::string> KeldarBrimoModel::getViolation (int index) const
{
    // Only the first maxViolationTexts are kept as text, so violationCount can be higher than the
    // number of texts to be read here.
    if (index < 0 || (size_t) index >= violationTexts.size())
        return {};

    return violationTexts[(size_t) index];
}

int KeldarBrimoModel::readFlash (int address, unsigned char* out, int length) const
{
    if (out == nullptr || address < 0 || address >= flashSize || length <= 0)
        return 0;

    // A read across the end is cut short, and the return value tells how much was copied: 16 bytes
    // asked for 4 before the end give 4.
    const auto count = std::min (length, flashSize - address);
    std::memcpy (out, flash.data() + address, (size_t) count);
    return count;
}

//==============================================================================
const KeldarBrimoModel::Section* KeldarBrimoModel::findSection (std::uint8_t target)
{
    // The end is the first address past a section, so each one starts where the one before it
    // ends. The table is static, which keeps the returned pointers valid.
    static const Section sections[] =
    {
        { 0xF1, 0x000000, 0x090000 },
        { 0xF2, 0x090000, 0x1D0000 },
        { 0xF7, 0x1D0000, 0x1E0000 }
    };

    for (const auto& section : sections)
        if (section.target == target)
            return &section;

    return nullptr;
}

bool KeldarBrimoModel::isKnownTarget (std::uint8_t target)
{
    return target == targetDevice || findSection (target) != nullptr;
}

bool KeldarBrimoModel::isZeroFrom (const Report& command, int first)
{
    // With `first` at the report's size the range is empty and counts as zero; takeData relies on
    // that for a full last chunk.
    return std::all_of (command.begin() + first, command.end(), [] (std::uint8_t b) { return b == 0; });
}

// Returns the condition itself, so that checks can be chained with && and a failing one both
// records its problem and stops the chain.
bool KeldarBrimoModel::expect (bool condition, const Report& command, const std::string& problem)
{
    if (condition)
        return true;

    // Goes on counting after the texts are full, so a long faulty run is still measured while its
    // memory stays bounded.
    ++violationCount;

    if ((int) violationTexts.size() < maxViolationTexts)
    {
        const auto code = command[1];
        // A code past the end of the table has no name, and the hex value in the text tells which
        // one it was.
        const std::string name = code < std::size (commandNames) ? commandNames[code] : "command";

        violationTexts.push_back ("report " + std::to_string (commandsReceived) + ", " + name + " (" + hexByte (code)
                                  + ") to " + hexByte (command[0]) + ": " + problem);
    }

    return false;
}

// A fault for this very occurrence wins over one for every occurrence, whichever was set first.
// The pointer leads into `faults` and holds only until that list changes.
const KeldarBrimoModel::Fault* KeldarBrimoModel::findFault (int commandCode, int occurrence) const
{
    const Fault* everyOne = nullptr;

    for (const auto& fault : faults)
    {
        if (fault.commandCode != commandCode)
            continue;

        if (fault.occurrence == occurrence)
            return &fault;

        if (fault.occurrence == 0)
            everyOne = &fault;
    }

    return everyOne;
}

void KeldarBrimoModel::dumpFlash() const
{
    if (flashDumpPath.empty())
        return;

    // Opening with "wb" replaces the dump of an earlier Finish, so the file shows the latest
    // state. A path that cannot be opened gives null: nothing is written, and CFile then has
    // nothing to close.
    CFile file (std::fopen (flashDumpPath.c_str(), "wb"));

    if (file != nullptr)
        std::fwrite (flash.data(), 1, flash.size(), file.get());
}
