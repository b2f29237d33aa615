// kldimage: makes synthetic firmware images and inspects image files with the program's own checks;
// also writes the reply fuzzer's seeds, made by the reply-script builder.
//
//   kldimage make OUT [--version 1.10] [--stamp 0x20251231] [--seed N] [--size N]
//                     [--bad-crc] [--bad-stamp] [--bad-version]
//   kldimage inspect FILE
//   kldimage reply-seeds FOLDER
//   kldimage core-seeds FOLDER
//
// Exit codes: 0 success (inspect: the image is good), 1 inspect found the image bad, 2 usage or
// file errors.

#include "simulator/builders/ImageBuilder.h"
#include "simulator/builders/ReplyScriptBuilder.h"
#include "engine/CommandReport.h"
#include "engine/FirmwareImage.h"
#include "engine/UpdateState.h"

#include <iostream>
#include <iterator>
#include <vector>

namespace
{
    // Scripts can tell a spoiled image (1) from a run that never judged one (2), so these values
    // are part of the command's interface and must stay distinct.
    constexpr int exitOk = 0;
    constexpr int exitImageBad = 1;
    constexpr int exitUsage = 2;

    // Goes to the error stream, which keeps the standard output for results. Callers use it as
    // "return printUsage(), exitUsage": the comma operator runs the call first and then yields the
    // exit code.
    void printUsage()
    {
        std::cerr << "usage:\n"
                     "  kldimage make OUT [--version 1.10] [--stamp 0x20251231] [--seed N] [--size N]\n"
                     "                    [--bad-crc] [--bad-stamp] [--bad-version]\n"
                     "  kldimage inspect FILE\n"
                     "  kldimage reply-seeds FOLDER\n"
                     "  kldimage core-seeds FOLDER\n";
    }

    // Decimal, or hexadecimal after "0x".
    bool parseNumber (const juce::String& text, juce::int64& value)
    {
        // The prefix may be "0x" or "0X" and is cut off before the digits are checked. On a false
        // return the caller's value is left as it was.
        if (text.startsWithIgnoreCase ("0x"))
        {
            const auto digits = text.substring (2);

            // Sixteen hex digits fill 64 bits, so a longer text could not be held. The character
            // check must come before the conversion, because getHexValue64 skips characters that
            // are not hex digits instead of failing. An empty text needs its own test, since
            // containsOnly accepts it.
            if (digits.isEmpty() || digits.length() > 16 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
                return false;

            value = digits.getHexValue64();
            return true;
        }

        // Eighteen decimal digits give at most 999999999999999999, which fits a signed 64-bit
        // value, so the conversion cannot overflow. A sign, a space or a decimal point is refused
        // here too.
        if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
            return false;

        value = text.getLargeIntValue();
        return true;
    }

    // The digits argument is a minimum width: 10 with 4 digits gives "0x000A", while a longer
    // value is shown whole. Upper case is applied to the digits before they are joined to the
    // prefix, so the "0x" stays lower case.
    juce::String hex (juce::int64 value, int digits)
    {
        return "0x" + juce::String::toHexString (value).paddedLeft ('0', digits).toUpperCase();
    }

    juce::String resultName (juce::int32 result)
    {
        // Success is named here, before the table of result codes is asked, and a code for which
        // that lookup gives null is still printed as "unexpected".
        if (result == SectionLoaded)
            return "good";

        const auto* name = resultCodeName (result);
        return name != nullptr ? name : "unexpected";
    }

    // Control characters and bytes above 0x7E are shown as escapes, so a spoiled text stays readable.
    juce::String printable (const juce::String& text)
    {
        juce::String shown;

        // Printable ASCII, 0x20 to 0x7E, passes unchanged; 0x0A becomes \x0a and 0x7F becomes
        // \x7f. A backslash is not escaped itself, so the result is for reading and cannot be
        // turned back reliably.
        for (auto c : text)
            shown << (c >= 0x20 && c < 0x7F ? juce::String::charToString (c)
                                            : "\\x" + juce::String::toHexString ((int) c).paddedLeft ('0', 2));

        return shown;
    }

    // A relative path is resolved against the working directory, as a command line user expects;
    // getChildFile takes an absolute path as it stands. juce::File itself should only be
    // constructed from an absolute path.
    juce::File fileFromArgument (const juce::String& argument)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    }

    //==============================================================================
    int make (const juce::StringArray& args)
    {
        // args[0] is the command's own name and args[1] the output path, which is why the options
        // start at index 2.
        if (args.size() < 2)
            return printUsage(), exitUsage;

        // Options that are not given leave the builder's defaults in place, so "make OUT" alone is
        // a complete command.
        ImageBuilder builder;

        for (int i = 2; i < args.size(); ++i)
        {
            // Bound before the index moves on to a value, so the messages below can still name the
            // option when args[i] has become its value.
            const auto& option = args[i];
            // An option that needs a value but stands last fails its own branch and ends in the
            // final else. Whatever follows counts as the value, even another option: "--version
            // --seed" is refused because "--seed" has six characters.
            const auto hasValue = i + 1 < args.size();
            juce::int64 number = 0;

            if (option == "--bad-crc")            builder.withBadCrc();
            else if (option == "--bad-stamp")     builder.withBadStamp();
            else if (option == "--bad-version")   builder.withBadVersion();
            else if (option == "--version" && hasValue)
            {
                const auto text = args[++i];

                // Only the length is tested, so the text itself may be one that inspect would call
                // malformed.
                if (text.length() != 4)
                {
                    std::cerr << "--version needs four characters, e.g. 1.10\n";
                    return exitUsage;
                }

                builder.withVersionText (text);
            }
            else if ((option == "--stamp" || option == "--seed" || option == "--size") && hasValue)
            {
                // The index steps onto the value here, so the loop's own increment then continues
                // with the next option and args[i] in the messages is the text that was refused.
                if (! parseNumber (args[++i], number))
                {
                    std::cerr << "not a number: " << args[i] << "\n";
                    return exitUsage;
                }

                // The limits are tested before the casts: 0x100000000 for --seed is refused, where
                // the cast alone would have turned it into 0. The size limit, 0x10000000, is 256
                // MiB. A number above its option's limit matches none of these branches and
                // reaches the range message.
                if (option == "--stamp" && number <= 0xFFFFFFFF)        builder.withStamp ((juce::uint32) number);
                else if (option == "--seed" && number <= 0xFFFFFFFF)    builder.withSeed ((juce::uint32) number);
                else if (option == "--size" && number <= 0x10000000)    builder.withSize (number);
                else
                {
                    std::cerr << option << " is out of range: " << args[i] << "\n";
                    return exitUsage;
                }
            }
            else
            {
                std::cerr << "unknown option or missing value: " << option << "\n";
                return printUsage(), exitUsage;
            }
        }

        // The output is touched only after the whole command line has been accepted, so a mistyped
        // option leaves an existing file alone.
        const auto out = fileFromArgument (args[1]);
        // Used only for the size reported below; the writing is done by the builder from the path.
        const auto image = builder.build();

        if (! builder.writeTo (out))
        {
            std::cerr << "cannot write " << out.getFullPathName() << "\n";
            return exitUsage;
        }

        // The version and stamp are asked from the builder, not copied from the options, so they
        // are shown for defaults as well. The version goes through printable because it need not
        // be plain text.
        std::cout << "wrote    " << out.getFullPathName() << " (" << (juce::int64) image.getSize() << " bytes)\n"
                  << "version  " << printable (builder.getWrittenVersionText()) << "\n"
                  << "stamp    " << hex (builder.getWrittenStamp(), 8) << "\n";
        return exitOk;
    }

    //==============================================================================
    int inspect (const juce::StringArray& args)
    {
        if (args.size() != 2)
            return printUsage(), exitUsage;

        const auto file = fileFromArgument (args[1]);
        std::cout << "file     " << file.getFullPathName() << "\n";

        // A second read for display only: the verdict below comes from the program's own loader.
        juce::MemoryBlock data;

        // A failed read does not end the command: the section table and the loader's verdict still
        // follow.
        if (file.existsAsFile() && file.loadFileAsData (data))
        {
            const auto size = (juce::int64) data.getSize();
            auto* bytes = static_cast<const juce::uint8*> (data.getData());
            std::cout << "size     " << size << " bytes (" << hex (size, 6) << ")"
                      << (size == firmwareImageSize ? "" : ", expected 0x200000") << "\n";

            // Each field is shown only if the file is long enough to hold all its bytes, so a
            // truncated file still shows what it has and nothing is read past the end of the data.
            if (size >= imageVersionOffset + 4)
            {
                const auto text = versionTextFromBytes (bytes + imageVersionOffset);
                std::cout << "version  " << printable (text) << (isVersionText (text) ? "" : " (malformed)") << "\n";
            }

            // The stamp is printed even when its check fails, with a remark beside it, so the user
            // sees the value that was refused.
            if (size >= imageStampOffset + 4)
                std::cout << "stamp    " << hex (stampFromBytes (bytes + imageStampOffset), 8)
                          << (isDateStamp (bytes + imageStampOffset) ? "" : " (out of bounds)") << "\n";

            // Without this test the subtraction below would wrap round for a file of 0 or 1 bytes.
            if (size >= 2)
            {
                // Where the program looks: the last two bytes, over everything before them.
                const auto crcOffset = (size_t) size - 2;
                // The checksum is stored low byte first: the bytes 0x34 0x12 are read as 0x1234.
                // In a file of 0x200000 bytes they stand at 0x1FFFFE and 0x1FFFFF.
                const auto stored = (int) bytes[crcOffset] | ((int) bytes[crcOffset + 1] << 8);
                // crcOffset serves as the length here: the bytes before the stored checksum number
                // exactly as many as its offset, so the checksum never covers itself.
                const auto computed = (int) imageCrc (bytes, crcOffset);
                // A mismatch is only reported here; it does not set the exit code.
                std::cout << "crc      stored " << hex (stored, 4) << ", computed " << hex (computed, 4)
                          << (stored == computed ? ": match" : ": MISMATCH") << "\n";
            }
        }
        else
        {
            std::cout << "(the file cannot be read)\n";
        }

        // The layout comes from the section index alone, so it is printed in the same way for a
        // file that is missing or spoiled.
        for (int i = 0; i < firmwareSectionCount; ++i)
        {
            const auto section = makeFirmwareSection (i);
            std::cout << "section " << i << ": offset " << hex (section.fileOffset, 6)
                      << ", size " << hex (section.size, 6)
                      << ", address " << hex (section.address, 6)
                      << ", target " << hex (section.targetId, 2) << "\n";
        }

        // The loader needs somewhere to put these two, but they are not printed: the lines above
        // already show what the file holds.
        juce::uint32 stamp = 0;
        juce::String versionText;
        const auto result = loadFirmwareImage (file, stamp, versionText);

        // Success is printed as a plain decimal number, other results as at least four hex digits,
        // the name following in both cases.
        std::cout << "verdict  " << (result == SectionLoaded ? juce::String (result) : hex (result, 4))
                  << " (" << resultName (result) << ")\n";

        // A file that cannot be read also ends here, through the loader's result, and not with
        // exitUsage, which inspect keeps for a wrong number of arguments.
        return result == SectionLoaded ? exitOk : exitImageBad;
    }

    //==============================================================================
    // The reply fuzzer's seeds (tests/fuzz/FuzzReplyHandling.cpp), one file each: the opening
    // queries answered in every way that matters, and the first block of a transfer.
    int replySeeds (const juce::StringArray& args)
    {
        if (args.size() != 2)
            return printUsage(), exitUsage;

        using Script = ReplyScriptBuilder;

        // The fuzz target's image is the builder's default one.
        const auto imageStamp = ImageBuilder().getWrittenStamp();
        constexpr juce::uint32 otherStamp = 0x20240315;
        const auto stampsDiffer = [] { return Script().status().version ("1.02", otherStamp); };

        struct Seed
        {
            // Becomes the file name in the target folder, so it must be unique within the table
            // below.
            const char* name;
            Script script;
        };

        // The order of calls in a chain matters: in "chunk-rejected" the seven accepted replies
        // must come before the error, or the refusal would meet an earlier step. Rows that
        // continue from stampsDiffer() call it anew, so extending one does not alter another.
        const Seed seeds[] =
        {
            { "queries-stamps-differ",      stampsDiffer() },
            { "queries-stamps-equal",       Script().status().version ("1.02", imageStamp) },
            { "queries-version-unset",      Script().status().versionBytes ({ 0xFF, 0xFF, 0xFF, 0xFF }, otherStamp) },
            { "queries-stamp-bad",          Script().status().version ("1.02", 0x20241315) },
            { "queries-version-bad",        Script().status().version ("1,00", otherStamp) },
            { "status-error-1",             Script().status (1) },
            { "status-error-2",             Script().status (2) },
            { "status-error-3",             Script().status (3) },
            { "status-error-4",             Script().status (4) },
            { "status-error-5",             Script().status (5) },
            { "status-error-6",             Script().status (6) },
            { "status-other-target",        Script().forSection (0).ok() },
            // Prepare, the block's begin and five chunks accepted, the sixth refused.
            { "chunk-rejected",             stampsDiffer().forSection (0).ok (7).error (0) },
            { "prepare-section-1",          Script().status().version ("1.02", imageStamp).forSection (1).ok (2) },
            // A whole first block: busy twice, done, then the next block begun.
            { "first-block",                stampsDiffer().forSection (0).ok().blockAccepted().busy (2).blockDone().ok() },
            { "first-block-checksum-error", stampsDiffer().forSection (0).ok().blockSent().error (2) },
            { "first-block-status-error",   stampsDiffer().forSection (0).ok().blockAccepted().error (3) },
            // A short last reply: only its own bytes reach the reply buffer.
            { "version-short",              Script().status().shortReply ({ TargetDevice, ReplyVersion, 0x20 }) },
        };

        const auto folder = fileFromArgument (args[1]);

        // A folder that already exists counts as success, and missing parent folders are made as
        // well.
        if (! folder.createDirectory())
        {
            std::cerr << "cannot make " << folder.getFullPathName() << "\n";
            return exitUsage;
        }

        for (const auto& seed : seeds)
        {
            // The first failure stops the run, and the seeds written before it stay in the folder.
            if (! seed.script.writeFuzzInputTo (folder.getChildFile (seed.name)))
            {
                std::cerr << "cannot write " << folder.getChildFile (seed.name).getFullPathName() << "\n";
                return exitUsage;
            }
        }

        std::cout << "wrote    " << (int) std::size (seeds) << " reply scripts to " << folder.getFullPathName() << "\n";
        return exitOk;
    }

    //==============================================================================
    // Seeds of the two fuzz targets that run without a device or a file: the update's rules
    // (tests/fuzz/FuzzUpdateProtocol.cpp: three section sizes, a shape byte, then one action a
    // reply) and the image checks in memory (tests/fuzz/FuzzImageCheck.cpp: a flags byte, then
    // the image or patches over a good 512-byte image). Written to FOLDER/update_protocol and
    // FOLDER/image_check.
    int coreSeeds (const juce::StringArray& args)
    {
        if (args.size() != 2)
            return printUsage(), exitUsage;

        struct Seed
        {
            // The subfolder under FOLDER, which separates the inputs of the two targets; a name
            // therefore has to be unique only within its subfolder.
            const char* folder;
            const char* name;
            std::vector<juce::uint8> bytes;
        };

        // Sections of 100, 80 and 60 bytes in blocks of 78 (0x10): two blocks, two and one.
        const std::vector<juce::uint8> shape { 100, 80, 60, 0x10 };
        // Builds an update seed from the common shape and the given actions, so those rows differ
        // only in what happens during the update.
        const auto after = [&shape] (std::initializer_list<juce::uint8> actions)
        {
            // A copy, since shape is shared by the rows and is also used unextended for
            // "whole-update".
            auto bytes = shape;
            bytes.insert (bytes.end(), actions);
            return bytes;
        };

        // In the rows below, reply and otherTarget are followed by two more bytes, as in { reply,
        // ReplyError, 1 }, while sound, noReply, removed and closed stand alone. Leaving out an
        // operand would make the next action be taken for it.
        constexpr juce::uint8 sound = 0x00, reply = 0xA0, otherTarget = 0xA1, noReply = 0xF0, removed = 0xF8, closed = 0xFC;

        // The number of leading sound actions decides where the special one falls: four in
        // "chunk-refused" make the fifth reply the refusal, seven in "checksum-error-2" make it
        // the eighth. A change to the order of requests in the update means recounting them.
        // "stamps-equal" differs from the common shape only in its fourth byte, and the two
        // payload-crc rows differ only in their flags byte.
        const Seed seeds[] =
        {
            { "update_protocol", "whole-update",                 shape },
            { "update_protocol", "stamps-equal",                 { 100, 80, 60, 0x90 } },
            { "update_protocol", "one-block-each",               { 40, 40, 40, 0x7F } },
            { "update_protocol", "status-error-1",               after ({ reply, ReplyError, 1 }) },
            { "update_protocol", "version-other-target",         after ({ sound, otherTarget, ReplyVersion, 0x20 }) },
            { "update_protocol", "chunk-refused",                after ({ sound, sound, sound, sound, reply, ReplyError, 1 }) },
            { "update_protocol", "checksum-error-2",             after ({ sound, sound, sound, sound, sound, sound, sound, reply, ReplyError, 2 }) },
            { "update_protocol", "block-busy",                   after ({ sound, sound, sound, sound, sound, sound, sound, sound, reply, ReplyBusy1, 0, reply, ReplyBusy2, 0 }) },
            { "update_protocol", "no-reply-in-a-block",          after ({ sound, sound, sound, sound, noReply }) },
            { "update_protocol", "removed-in-a-block",           after ({ sound, sound, sound, sound, removed }) },
            { "update_protocol", "closed-in-a-block",            after ({ sound, sound, sound, sound, closed }) },

            { "image_check",     "good",                         { 0x01 } },
            { "image_check",     "month-13",                     { 0x01, 0x01, 0xDE, 0x13 } },
            { "image_check",     "comma-for-dot",                { 0x01, 0x01, 0xD1, ',' } },
            { "image_check",     "payload-crc-fixed",            { 0x03, 0x00, 0x10, 0xAA } },
            { "image_check",     "payload-crc-broken",           { 0x01, 0x00, 0x10, 0xAA } },
            { "image_check",     "too-short",                    { 0x00, 0x31, 0x2E, 0x31, 0x30 } },
            { "image_check",     "names",                        { 0x00, 'k', 'l', 'd', 'b', 'r', '1', '_', '_', 'v', '0', '9', '9', '.', 'b', 'i', 'n', 0x0A,
                                                                   'k', 'l', 'd', 'b', 'r', '1', '_', '_', 'v', '1', '0', '0', '.', 'b', 'i', 'n' } },
        };

        const auto folder = fileFromArgument (args[1]);

        for (const auto& seed : seeds)
        {
            const auto file = folder.getChildFile (seed.folder).getChildFile (seed.name);

            // The folder must exist before the file is written, and the short-circuit keeps that
            // order. replaceWithData discards earlier contents, so running the command again gives
            // the same files instead of longer ones.
            if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (seed.bytes.data(), seed.bytes.size()))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                return exitUsage;
            }
        }

        // The count covers both subfolders together.
        std::cout << "wrote    " << (int) std::size (seeds) << " seeds to " << folder.getFullPathName() << "\n";
        return exitOk;
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    juce::StringArray args;

    // Starts at 1 to leave out the program's own name, so args[0] is the command. The arguments
    // are decoded as UTF-8 explicitly, because a String made from a plain char pointer expects
    // ASCII and would spoil paths with other characters.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    if (args.isEmpty())
        return printUsage(), exitUsage;

    // The commands receive the whole list, their own name included, so a size of 2 in their checks
    // means the command and one argument. Command names are matched with regard to case.
    if (args[0] == "make")
        return make (args);

    if (args[0] == "inspect")
        return inspect (args);

    if (args[0] == "reply-seeds")
        return replySeeds (args);

    if (args[0] == "core-seeds")
        return coreSeeds (args);

    // An unknown command ends here and is treated like an empty command line.
    printUsage();
    return exitUsage;
}
