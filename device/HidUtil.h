#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

#include "platform/WinApi.h"
#include "device/HidHandler.h"
#include "engine/ProtocolConstants.h"

//==============================================================================
/**
    Opens and closes the HID library behind a hidden window that receives its notifications, and
    holds the number of the one device in use. Only one HidUtil can be open at a time, because the
    window procedure has no other way to find its owner than the process-wide activeHidUtil.

    Everything but write() belongs to the message thread that opened it.
*/
class HidUtil final
{
public:
    HidUtil() = default;

    /** Closes the link if it is still open. */
    ~HidUtil();

    /** Opens the library with a hidden callback window; events then go to the receiver.
        Fails, changing nothing, while another HidUtil is open.
    */
    bool open (HidHandler* receiverToUse);

    /** Releases the library and the window; safe to repeat. */
    void close();

    /** Takes the first device of the supported type, unless one is already held. */
    bool findDevice();

    /** Lets go of the held device; false when none was held. */
    bool forgetDevice();

    /** Reads one input report of the held device into a 64-byte buffer; the count of bytes placed,
        0 for none.
    */
    int read (unsigned char* buffer);

    /** Sends 64 bytes to the held device as one output report. May be called from any thread. */
    bool write (const unsigned char* data);

    /** The held device's firmware version as the library reports it; 0 with no device held. */
    int firmwareVersion();

    bool isHoldingDevice() const noexcept        { return deviceNumber.load() != noDevice; }

    static LRESULT CALLBACK windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    //==============================================================================
    static constexpr int reportSize = Protocol::reportSize;
    static constexpr int noDevice = -1;

    static constexpr UINT removalMessage = Protocol::removalMessage;
    static constexpr UINT arrivalMessage = Protocol::arrivalMessage;
    static constexpr UINT inputMessage   = Protocol::inputMessage;

    /** Window class name and window title of the hidden callback window. */
    static constexpr const char* windowClassName = "HID_WINDOW_CALLBACK";

    /** Type codes by deviceKind; entry 1, 0x25, is the supported device. */
    static constexpr int deviceTypeTable[2] { 0, Protocol::supportedDeviceType };

    /** The HidUtil that is open, if any. */
    static HidUtil* activeHidUtil;

    //==============================================================================
    HidHandler* receiver = nullptr;
    int deviceKind = 0;
    HINSTANCE instance = nullptr;
    HWND window = nullptr;

    // Read by write() on the update worker while the message thread may change it.
    std::atomic<int> deviceNumber { noDevice };

private:
    int expectedDeviceType() const noexcept;

    // Registers the window class and makes the hidden window the library notifies; null when the
    // window cannot be made.
    static HWND makeCallbackWindow (HINSTANCE moduleInstance);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidUtil)
};
