#pragma once

#include "simulator/DeviceModel.h"

// A device that takes every report and never answers: enough for the device link, which only
// needs reports to be recorded and input to be queued by hand.
class SilentDeviceModel final : public DeviceModel
{
public:
    DeviceResponse reportWritten (int, const HidReport&, int) override    { return {}; }
    bool applySetting (const std::string&, const std::vector<std::string>&, const std::string&) override    { return false; }
    void reset() override {}
    void libraryFinalised() override {}
};
