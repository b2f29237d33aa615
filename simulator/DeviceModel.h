#pragma once

#include "simulator/HidReport.h"

#include <chrono>
#include <string>
#include <vector>

// An answer the device gives to a written report. It becomes readable through HID_Input, and the
// input message announces it, once `delay` has passed (the device's reply latency). With
// `noticeDelay`, an answer readable at once is announced only that much later: a report the
// program's message thread has not come to yet.
struct DeviceReply
{
    HidReport report;
    std::chrono::milliseconds delay { 0 };
    std::chrono::milliseconds noticeDelay { 0 };
};

// Everything a device does about one written report. A model runs under the library's lock, so
// it cannot unplug its device itself: it says so here and the library does it, as SIM_RemoveDevice
// would, once the lock is released.
struct DeviceResponse
{
    std::vector<DeviceReply> replies;
    bool unplugged = false;     // the device is removed, `unplugDelay` after the replies went out
    std::chrono::milliseconds unplugDelay { 0 };
    bool writeFailed = false;   // the report never reached the device: HID_Write fails
};

//==============================================================================
// The behaviour of the simulated hardware behind the library: what it does with the output
// reports the program writes. The library owns the devices, their input queues, the records and
// the posting thread; a model only decides on replies, so the update protocol can be added (and
// tested) without touching the library's plumbing.
//
// Every call comes with the library's lock held: a model must not call back into the library.
class DeviceModel
{
public:
    virtual ~DeviceModel() = default;

    // A report written to a present device (`length` as passed to HID_Write; the report holds at
    // most 64 of its bytes, the rest zero). The replies come in the order they are sent.
    virtual DeviceResponse reportWritten (int deviceNumber, const HidReport& report, int length) = 0;

    // A scenario line the library does not know itself (keyword, then its words, and the rest of
    // the line trimmed, for paths that hold blanks). True when the model took it; untaken lines
    // are ignored.
    virtual bool applySetting (const std::string& keyword, const std::vector<std::string>& words, const std::string& rest) = 0;

    // Back to the model's defaults (SIM_Reset).
    virtual void reset() = 0;

    // HID_Finalize: the program lets go of the library; a model saves what outlives the run.
    virtual void libraryFinalised() = 0;
};
