#pragma once

#include <cstddef>
#include <cstdint>

// The functions libFuzzer calls in a target; a target defines the first and may define the second.
extern "C"
{
    int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
    int LLVMFuzzerInitialize (int* argc, char*** argv);
}
