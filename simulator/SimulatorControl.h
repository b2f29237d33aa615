#pragma once

// Control interface of the simulated device library. These functions are exported by the
// simulator beside the ten library functions; tests and tools that load the simulator call them
// to set the scene and to read what the program did. The updater itself never calls them.
//
// Every function may be called from any thread. Messages to the program's window (0x401, 0x402,
// 0x403, as registered through HID_SetCallback) are always posted from the simulator's own thread,
// never from the caller's, and only between HID_Start and HID_Stop while a window is registered.

#if defined (_WIN32)
 #define SIM_CALL __cdecl
#else
 #define SIM_CALL
#endif

#if defined (DIZEZUVERUDODO_BUILDING_LIBRARY) && ! defined (_WIN32)
 #define SIM_EXPORT __attribute__ ((visibility ("default")))
#else
 #define SIM_EXPORT
#endif

extern "C"
{
    // Back to the start: no devices, firmware version 0, empty records and counters, no pending
    // input, no device model behaviour beyond the defaults. Does not touch the registered window.
    SIM_EXPORT void SIM_CALL SIM_Reset();

    // A device present from now on, listed by HID_EnumHIDno after those already present.
    // No message is posted.
    SIM_EXPORT void SIM_CALL SIM_AddDevice (int deviceNumber, int typeCode);

    // A device plugged in: added as by SIM_AddDevice, then the arrival message is posted.
    SIM_EXPORT void SIM_CALL SIM_ArriveDevice (int deviceNumber, int typeCode);

    // A device unplugged: no longer listed, its pending input dropped, then the removal message
    // with its number is posted.
    SIM_EXPORT void SIM_CALL SIM_RemoveDevice (int deviceNumber);

    // The value HID_GetFirmwareVersion reports (first 32-bit little-endian word of the buffer).
    SIM_EXPORT void SIM_CALL SIM_SetFirmwareVersion (unsigned int version);

    // Posts any of the three messages with the given wParam, as the library would, without
    // changing the devices present (for messages about numbers that are not there).
    SIM_EXPORT void SIM_CALL SIM_PostMessage (unsigned int message, int wParam);

    // Queues one input report of `length` bytes (at most 64 are kept) for the device and posts the
    // input message for it. HID_Input hands it out and reports `claimedLength` as the count placed
    // (pass `length` for an honest library; a larger value models one that claims more than 64).
    // A length of 0 models a read that finds nothing. A device that is not present sends nothing:
    // the call is then ignored.
    SIM_EXPORT void SIM_CALL SIM_QueueInput (int deviceNumber, const unsigned char* bytes, int length, int claimedLength);

    // Waits until every message the simulator was asked to post has been posted; true when that
    // happened within the time-out.
    SIM_EXPORT int SIM_CALL SIM_WaitPosted (int timeoutMs);

    // How often the named library function (e.g. "HID_EnumHIDno") was called since SIM_Reset.
    SIM_EXPORT int SIM_CALL SIM_CallCount (const char* functionName);

    // Every report passed to HID_Write since SIM_Reset, in order: the count, and one of them
    // (its 64 bytes copied to `out`, the device number it was written to in *deviceNumber).
    // SIM_GetWritten returns the length that was passed to HID_Write, or -1 for a bad index.
    SIM_EXPORT int SIM_CALL SIM_WrittenCount();
    SIM_EXPORT int SIM_CALL SIM_GetWritten (int index, unsigned char* out, int* deviceNumber);

    // Nonzero: messages are kept back (in order) until called again with 0 or SIM_Reset. For
    // setting up what the program finds when messages it has not yet seen are still pending, e.g.
    // input for a device that is removed before the program reads it; HID_Stop drops them.
    SIM_EXPORT void SIM_CALL SIM_HoldMessages (int hold);
}
