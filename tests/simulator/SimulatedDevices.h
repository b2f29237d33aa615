#pragma once

#include "device/HidLibrary.h"
#include "engine/ProtocolConstants.h"

#include <utility>
#include <vector>

// What the simulated library shows of its devices, as the tests that call it directly see it.
namespace simulated_devices
{
    // The type a KELDAR BRIMO reports, and the window messages the library posts.
    constexpr int supportedType = Protocol::supportedDeviceType;
    constexpr UINT inputMessage = Protocol::inputMessage, arrivalMessage = Protocol::arrivalMessage, removalMessage = Protocol::removalMessage;

    // Device number and type of each device present.
    using DeviceList = std::vector<std::pair<int, int>>;

    inline DeviceList presentDevices()
    {
        int numbers[128] = {};
        DeviceList devices;
        const auto count = HID_EnumHIDno (numbers);

        for (int i = 0; i < count; ++i)
            devices.emplace_back (numbers[i], HID_GetDeviceType (numbers[i]));

        return devices;
    }
}
