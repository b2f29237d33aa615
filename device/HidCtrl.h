#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>

#include "device/HidHandler.h"
#include "engine/ProtocolConstants.h"

class HidUtil;

//==============================================================================
/**
    The device connection the rest of the program uses: opens and closes the link, keeps the
    connection state and the last input report, writes output reports and passes the device's
    events on to the application's HidHandler.

    Everything runs on the message thread except write(), which the update worker calls too.
*/
class HidCtrl final : public HidHandler
{
public:
    HidCtrl();
    ~HidCtrl() override;

    /** Opens the link with events going to the handler; true when a supported device is held at
        once. Without a device the link stays open and listens for one to arrive.
    */
    bool open (HidHandler* handlerToUse);

    /** Ends the link; no event reaches the handler afterwards. Safe to repeat. */
    void close();

    /** Sends 64 bytes as one output report; false, sending nothing, unless a device is connected
        and held. May be called from any thread.
    */
    bool write (const unsigned char* data);

    /** Reads and drops every input report the library already holds; returns how many. Message
        thread only, like every read.
    */
    int dropWaitingInput();

    //==============================================================================
    void deviceRemoved() override;
    void deviceArrived() override;
    void inputReportReceived() override;

    //==============================================================================
    HidHandler* handler = nullptr;
    std::unique_ptr<HidUtil> util;

    // 1 while a supported device is held. Read by write() on the update worker.
    std::atomic<int> connected { 0 };

    int firmwareVersion = 0;
    unsigned char report[Protocol::reportSize] = {};
    int reportLength = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidCtrl)
};
