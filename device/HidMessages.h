#pragma once

#include "platform/WinApi.h"

// The window messages this program registers with HID_SetCallback for the library's three
// notifications: what the callback window, the simulated device, the tools and the tests all use.
namespace HidMessages
{
    constexpr UINT removal = 0x401;     // wParam: the device number that is gone
    constexpr UINT arrival = 0x402;     // a device has appeared
    constexpr UINT input   = 0x403;     // wParam: the device number with an input report to read
}
