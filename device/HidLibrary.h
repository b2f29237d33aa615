#pragma once

// The device maker's HID access library, dizezuverudodo.dll (libdizezuverudodo.so off Windows),
// imported by name. Every argument and result is a 32-bit integer or pointer on the 32-bit build.
// Only HidUtil calls these functions.

#include "platform/WinApi.h"
#include "engine/ProtocolConstants.h"

// The library's calling convention: the C one.
#if defined (_WIN32)
 #define HID_CALL __cdecl
#else
 #define HID_CALL
#endif

#if defined (DIZEZUVERUDODO_BUILDING_LIBRARY)
 #if defined (_WIN32)
  #define HID_IMPORT
 #else
  #define HID_IMPORT __attribute__ ((visibility ("default")))
 #endif
#else
 #define HID_IMPORT
#endif

extern "C"
{
    HID_IMPORT int HID_CALL HID_Initialize (HINSTANCE instance);
    HID_IMPORT int HID_CALL HID_Finalize();
    HID_IMPORT int HID_CALL HID_Start();
    HID_IMPORT int HID_CALL HID_Stop();

    // After HID_Start the library posts inputMessage (wParam = device number) when an input report
    // of that device can be read, arrivalMessage when a device has appeared and removalMessage
    // (wParam = device number) when that device is gone. A null window stops all messages.
    HID_IMPORT int HID_CALL HID_SetCallback (HWND window, UINT inputMessage, UINT arrivalMessage, UINT removalMessage);

    // Fills numbers[0 .. count-1] with the device numbers present (at most 128) and returns count.
    HID_IMPORT int HID_CALL HID_EnumHIDno (int* numbers);
    HID_IMPORT int HID_CALL HID_GetDeviceType (int deviceNumber);

    // typeCode is a device type (0x25), not a device number; the buffer's first 32-bit
    // little-endian word receives the firmware version.
    HID_IMPORT int HID_CALL HID_GetFirmwareVersion (int typeCode, unsigned char* buffer, int one);

    // On entry *length holds the buffer size (64); on return the count of bytes placed, 0 for none.
    HID_IMPORT int HID_CALL HID_Input (int deviceNumber, unsigned char* buffer, int* length);

    // Sends one output report; nonzero on success.
    HID_IMPORT int HID_CALL HID_Write (int deviceNumber, const unsigned char* data, int length);
}
