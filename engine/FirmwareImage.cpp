#include "engine/FirmwareImage.h"

#include <array>
#include <cstring>
#include <filesystem>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

// Last: on Windows this is <windows.h>, whose macros must not reach the headers above.
#include "platform/WinApi.h"

namespace
{
    struct SectionLayout
    {
        juce::int64 size, fileOffset, address;
        juce::uint8 targetId;
    };

    constexpr SectionLayout sectionLayouts[firmwareSectionCount] =
    {
        { 0x90000,  0,        0,        0xF1 },
        { 0x140000, 0x90000,  0x90000,  0xF2 },
        { 0x10000,  0x1D0000, 0x1D0000, 0xF7 }
    };

    constexpr std::array<juce::uint16, 256> makeCrcTable()
    {
        std::array<juce::uint16, 256> table {};

        for (int byte = 0; byte < 256; ++byte)
        {
            auto crc = (juce::uint16) (byte << 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);

            table[(size_t) byte] = crc;
        }

        return table;
    }

    // crcTables[k][b]: the CRC of byte b followed by k zero bytes. The CRC is linear, so eight
    // bytes can be folded in at once, one lookup each, instead of a chain of eight dependent
    // steps: validating the 2 MiB image is dominated by this loop.
    constexpr std::array<std::array<juce::uint16, 256>, 8> makeSlicedCrcTables()
    {
        std::array<std::array<juce::uint16, 256>, 8> tables {};
        tables[0] = makeCrcTable();

        for (size_t k = 1; k < 8; ++k)
            for (size_t byte = 0; byte < 256; ++byte)
            {
                const auto previous = tables[k - 1][byte];
                tables[k][byte] = (juce::uint16) ((previous << 8) ^ tables[0][(size_t) (previous >> 8)]);
            }

        return tables;
    }

    constexpr auto crcTables = makeSlicedCrcTables();

    // The image number is read the way C's atoi reads it, because file names like "v 12" or "v+12"
    // must rank exactly as they always have: leading blanks, an optional sign, then digits up to
    // the first non-digit; no digits at all gives 0.
    int readImageNumber (const juce::String& digits)
    {
        auto p = digits.getCharPointer();

        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
            ++p;

        auto negative = false;

        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        int number = 0;

        while (*p >= '0' && *p <= '9')
            number = number * 10 + (int) (p.getAndAdvance() - '0');

        return negative ? -number : number;
    }

    //==============================================================================
    // Links followed: a link to a FIFO, a device or a folder is one of those, not an image file.
    bool isRegularFile (const juce::File& file)
    {
       #if JUCE_WINDOWS
        const std::filesystem::path path (file.getFullPathName().toWideCharPointer());
       #else
        const std::filesystem::path path (file.getFullPathName().toStdString());
       #endif

        std::error_code error;
        const auto status = std::filesystem::status (path, error);
        return ! error && std::filesystem::is_regular_file (status);
    }

    // The image file opened for reading, but only when it is a regular file: opening a FIFO waits
    // for a writer, reading a device may never end, and both would hold up the message thread.
    class ImageFileReader final
    {
    public:
        explicit ImageFileReader (const juce::File& file)
        {
            if (! isRegularFile (file))
                return;

           #if JUCE_WINDOWS
            // Judged again, and measured, by what was opened: asked by path a second time, the
            // name may have come to mean another file since the check above. Shared as before:
            // a reader, a writer or a rename elsewhere does not keep the image from being read.
            handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            BY_HANDLE_FILE_INFORMATION info {};
            LARGE_INTEGER length {};

            if (handle != INVALID_HANDLE_VALUE
                 && GetFileType (handle) == FILE_TYPE_DISK
                 && GetFileInformationByHandle (handle, &info)
                 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                 && GetFileSizeEx (handle, &length))
            {
                size = (juce::int64) length.QuadPart;
                opened = true;
            }
           #else
            // Opened without blocking and judged again by what was opened, since the name may
            // have come to mean something else since the check above.
            descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat info {};

            if (descriptor >= 0 && ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode))
            {
                size = (juce::int64) info.st_size;
                opened = true;
            }
           #endif
        }

        ~ImageFileReader()
        {
           #if JUCE_WINDOWS
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle (handle);
           #else
            if (descriptor >= 0)
                ::close (descriptor);
           #endif
        }

        bool openedOk() const noexcept          { return opened; }
        juce::int64 getSize() const noexcept    { return size; }

        // Bytes read from `position` on, up to numBytes: fewer only at the end of the file, -1 when
        // reading failed.
        juce::int64 readAt (juce::int64 position, void* destination, juce::int64 numBytes)
        {
            auto* bytes = static_cast<char*> (destination);
            juce::int64 done = 0;

           #if JUCE_WINDOWS
            while (done < numBytes)
            {
                // The position goes with each read, as pread's does: no file pointer to keep.
                const auto at = (juce::uint64) (position + done);
                OVERLAPPED where {};
                where.Offset = (DWORD) at;
                where.OffsetHigh = (DWORD) (at >> 32);

                const auto wanted = (DWORD) juce::jmin (numBytes - done, (juce::int64) 0x100000);
                DWORD count = 0;

                if (! ReadFile (handle, bytes + done, wanted, &count, &where))
                {
                    // At the end of the file a read at a position fails with this instead of
                    // reading nothing.
                    if (GetLastError() == ERROR_HANDLE_EOF)
                        break;

                    return -1;
                }

                if (count == 0)
                    break;

                done += (juce::int64) count;
            }
           #else
            while (done < numBytes)
            {
                const auto count = ::pread (descriptor, bytes + done, (size_t) (numBytes - done), (off_t) (position + done));

                if (count < 0 && errno == EINTR)
                    continue;

                if (count < 0)
                    return -1;

                if (count == 0)
                    break;

                done += count;
            }
           #endif

            return done;
        }

    private:
       #if JUCE_WINDOWS
        HANDLE handle = INVALID_HANDLE_VALUE;
       #else
        int descriptor = -1;
       #endif
        juce::int64 size = -1;
        bool opened = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageFileReader)
    };
}

//==============================================================================
FirmwareSection makeFirmwareSection (int index)
{
    jassert (index >= 0 && index < firmwareSectionCount);
    const auto& layout = sectionLayouts[index];

    FirmwareSection section;
    section.size = layout.size;
    section.fileOffset = layout.fileOffset;
    section.address = layout.address;
    section.status = SectionLoaded;
    section.targetId = layout.targetId;
    return section;
}

//==============================================================================
bool isDateStamp (const juce::uint8* stampBytes) noexcept
{
    return stampBytes[0] <= 0x20
        && stampBytes[1] <= 0x50
        && stampBytes[2] <= 0x12
        && stampBytes[3] <= 0x31;
}

bool isDateStamp (juce::uint32 stamp) noexcept
{
    const juce::uint8 bytes[] = { (juce::uint8) (stamp >> 24), (juce::uint8) (stamp >> 16),
                                  (juce::uint8) (stamp >> 8),  (juce::uint8) stamp };
    return isDateStamp (bytes);
}

bool isVersionText (const juce::String& text)
{
    if (text.length() != 4)
        return false;

    auto isVersionCharacter = [] (juce::juce_wchar c) { return c >= 0x30 && c <= 0x7A; };

    return isVersionCharacter (text[0])
        && text[1] == '.'
        && isVersionCharacter (text[2])
        && isVersionCharacter (text[3]);
}

juce::uint32 stampFromBytes (const juce::uint8* bytes) noexcept
{
    return ((juce::uint32) bytes[0] << 24) | ((juce::uint32) bytes[1] << 16)
         | ((juce::uint32) bytes[2] << 8)  |  (juce::uint32) bytes[3];
}

juce::String versionTextFromBytes (const juce::uint8* bytes)
{
    juce::String text;

    for (int i = 0; i < 4; ++i)
        text += (juce::juce_wchar) bytes[i];

    return text;
}

juce::uint16 imageCrc (const void* data, size_t numBytes) noexcept
{
    auto* bytes = static_cast<const juce::uint8*> (data);
    juce::uint16 crc = 0;
    size_t i = 0;

    // Plain pointers into the tables: a build without optimisation would otherwise call two
    // indexing functions for every table read, and every test and check of a 2 MB image waits.
    const juce::uint16* t[8];

    for (size_t k = 0; k < 8; ++k)
        t[k] = crcTables[k].data();

    for (; i + 8 <= numBytes; i += 8)
    {
        const auto* b = bytes + i;
        crc = (juce::uint16) (t[7][(crc >> 8) ^ b[0]] ^ t[6][(crc & 0xFF) ^ b[1]]
                            ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
    }

    for (; i < numBytes; ++i)
        crc = (juce::uint16) ((crc << 8) ^ t[0][(crc >> 8) ^ bytes[i]]);

    return crc;
}

//==============================================================================
juce::int32 readFirmwareImageFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto path = file.getFullPathName();

    if (path.isEmpty() || GetFileAttributesW (path.toWideCharPointer()) == INVALID_FILE_ATTRIBUTES)
        return ImageMissing;

    ImageFileReader reader (file);

    if (! reader.openedOk())
        return ImageUnreadable;

    if (reader.getSize() != firmwareImageSize)
        return ImageSizeWrong;

    // One byte more than an image may hold: a file that has grown since its size was taken shows
    // as too long, and no file can make this read any more than that.
    juce::MemoryBlock image ((size_t) firmwareImageSize + 1);
    const auto count = reader.readAt (0, image.getData(), (juce::int64) image.getSize());

    if (count < 0)
        return ImageUnreadable;

    if (count != firmwareImageSize)
        return ImageSizeWrong;

    image.setSize ((size_t) firmwareImageSize);
    bytes = std::move (image);
    return SectionLoaded;
}

juce::int32 validateFirmwareImage (const juce::uint8* bytes, size_t numBytes,
                                   juce::uint32& stamp, juce::String& versionText, const ImageLayout& layout)
{
    if ((juce::int64) numBytes != layout.size)
        return ImageSizeWrong;

    stamp = stampFromBytes (bytes + layout.stampOffset);

    if (! isDateStamp (bytes + layout.stampOffset))
        return ImageStampInvalid;

    versionText = versionTextFromBytes (bytes + layout.versionOffset);

    if (! isVersionText (versionText))
        return ImageStampInvalid;

    const auto storedCrc = (juce::uint16) (bytes[layout.crcOffset] | (bytes[layout.crcOffset + 1] << 8));

    if (imageCrc (bytes, (size_t) layout.crcOffset) != storedCrc)
        return ImageCrcWrong;

    return SectionLoaded;
}

juce::int32 loadFirmwareImage (const juce::File& file, juce::uint32& stamp, juce::String& versionText)
{
    juce::MemoryBlock checked;
    return loadFirmwareImage (file, stamp, versionText, checked);
}

juce::int32 loadFirmwareImage (const juce::File& file, juce::uint32& stamp, juce::String& versionText,
                               juce::MemoryBlock& checked)
{
    checked.reset();
    juce::MemoryBlock image;

    const auto readResult = readFirmwareImageFile (file, image);

    if (readResult != SectionLoaded)
        return readResult;

    return loadFirmwareImageBytes (std::move (image), stamp, versionText, checked);
}

juce::int32 loadFirmwareImageBytes (juce::MemoryBlock image, juce::uint32& stamp, juce::String& versionText,
                                    juce::MemoryBlock& checked, const ImageLayout& layout)
{
    checked.reset();
    const auto* bytes = static_cast<const juce::uint8*> (image.getData());
    const auto result = validateFirmwareImage (bytes, image.getSize(), stamp, versionText, layout);

    if (result != SectionLoaded)
        return result;

    checked.swapWith (image);
    return SectionLoaded;
}

//==============================================================================
bool isFirmwareImageName (const juce::String& fileName)
{
    return fileName.matchesWildcard (firmwareImagePattern, true);
}

juce::Array<juce::File> listFirmwareImages (const juce::File& folder)
{
    // JUCE's own wildcard matching follows the file system's case rules, which differ between
    // Windows and Linux; listing everything and matching here ignores case on every platform.
    juce::Array<juce::File> images;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isFirmwareImageName (file.getFileName()))
            images.add (file);

    return images;
}

juce::File chooseFirmwareImage (const juce::Array<juce::File>& listed)
{
    juce::File chosen;
    int highest = 0;

    for (const auto& file : listed)
    {
        const auto name = file.getFileName();

        if (name.length() != 16)
            continue;

        const auto number = readImageNumber (name.substring (9, 12));

        if (number > highest)
        {
            highest = number;
            chosen = file;
        }
    }

    return chosen;
}
