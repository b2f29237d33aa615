#pragma once

#include <cstdio>
#include <memory>

// A file opened with the C library that closes itself: the simulator reads its scene file and
// writes its flash dump without JUCE.
struct FileCloser
{
    void operator() (std::FILE* file) const    { std::fclose (file); }
};

using CFile = std::unique_ptr<std::FILE, FileCloser>;
