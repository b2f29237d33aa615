#pragma once

// Files embedded in the program.
namespace BinaryData
{
    // The failure screens' warning icon: a 128 x 128 PNG with an alpha channel, drawn into a 64 x 64
    // square (see make_warning_icon.py).
    extern const unsigned char warningIcon_png[];
    extern const int warningIcon_pngSize;
}
