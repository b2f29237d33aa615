#include <juce_core/juce_core.h>

#include "platform/StandIns.h"

#include <sys/stat.h>
#include <unistd.h>

// The file attributes stand-in apart from the others: the image check asks for them, and it is
// in the engine, which links JUCE's core alone (the window stand-ins need its message loop).
extern "C"
{

DWORD WINAPI GetFileAttributesW (LPCWSTR path)
{
    if (path == nullptr)
        return INVALID_FILE_ATTRIBUTES;

    const juce::String utf8Path (path);
    struct stat info {};

    if (stat (utf8Path.toRawUTF8(), &info) != 0)
        return INVALID_FILE_ATTRIBUTES;

    DWORD attributes = 0;

    if (S_ISDIR (info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;

    // Windows' read-only flag belongs to the file, not to who asks: a file without any write
    // permission counts as read-only even for a user (root) whom access() would let write.
    const auto anyoneMayWrite = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;

    if (! anyoneMayWrite || access (utf8Path.toRawUTF8(), W_OK) != 0)
        attributes |= FILE_ATTRIBUTE_READONLY;

    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}
