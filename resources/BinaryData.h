#pragma once

// Files embedded in the program.
namespace BinaryData
{
    // The failure screens' warning icon: a 56 x 55 PNG with an alpha channel.
    extern const unsigned char warningIcon_png[];
    extern const int warningIcon_pngSize;
}
