#pragma once

#include <array>

// One 64-byte HID report as the simulated device exchanges it. `length` is how many of the bytes
// are meaningful; for an input report `claimedLength` is what HID_Input tells the reader it placed,
// which a faulty library may state differently from what it really copied.
struct HidReport
{
    static constexpr int size = 64;

    std::array<unsigned char, size> bytes {};
    int length = 0;
    int claimedLength = 0;
};
