#pragma once

//==============================================================================
/**
    Receives the device link's events. Every call comes on the message thread, from the hidden
    window that the HID library notifies, so a receiver needs no locking of its own for them.
*/
class HidHandler
{
public:
    virtual ~HidHandler() = default;

    /** The device that was held has gone away. */
    virtual void deviceRemoved() = 0;

    /** A supported device has been taken after an arrival notice. */
    virtual void deviceArrived() = 0;

    /** A non-empty input report has been stored. */
    virtual void inputReportReceived() = 0;
};
