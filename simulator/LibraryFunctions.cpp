// The exported surface: the ten functions of the device maker's library and the SIM_ control
// functions, each handed straight to the one SimulatedLibrary.

#include "device/HidLibrary.h"
#include "simulator/SimulatedLibrary.h"
#include "simulator/SimulatorControl.h"

#include <algorithm>
#include <cstring>

namespace
{
    SimulatedLibrary& library()    { return SimulatedLibrary::getInstance(); }

    // Runs the given function on the device model through withModel and hands back its result. The
    // plain auto return type drops references, so callers get a value of their own and not a
    // reference into the model.
    template <typename Use>
    auto device (Use&& use)    { return library().withModel (std::forward<Use> (use)); }
}

//==============================================================================
extern "C"
{
    // Besides counting the call, this loads the scene file if the environment names one. The
    // result is 1 even when the file can't be read or none of its lines is understood.
    int HID_CALL HID_Initialize (HINSTANCE)
    {
        library().initialise();
        return 1;
    }

    int HID_CALL HID_Finalize()
    {
        library().finalise();
        return 1;
    }

    int HID_CALL HID_Start()
    {
        library().start();
        return 1;
    }

    int HID_CALL HID_Stop()
    {
        library().stop();
        return 1;
    }

    int HID_CALL HID_SetCallback (HWND window, UINT inputMessage, UINT arrivalMessage, UINT removalMessage)
    {
        library().setCallback (window, inputMessage, arrivalMessage, removalMessage);
        return 1;
    }

    int HID_CALL HID_EnumHIDno (int* numbers)
    {
        return library().enumerateDevices (numbers);
    }

    int HID_CALL HID_GetDeviceType (int deviceNumber)
    {
        return library().getDeviceType (deviceNumber);
    }

    // The version belongs to the whole simulated library, so the device number plays no part. The
    // buffer needs room for four bytes.
    int HID_CALL HID_GetFirmwareVersion (int, unsigned char* buffer, int)
    {
        return library().getFirmwareVersion (buffer) ? 1 : 0;
    }

    // On entry length holds the buffer's capacity, and on return the length the report claims, or
    // 0 if there was nothing to read.
    int HID_CALL HID_Input (int deviceNumber, unsigned char* buffer, int* length)
    {
        return library().readInput (deviceNumber, buffer, length) ? 1 : 0;
    }

    int HID_CALL HID_Write (int deviceNumber, const unsigned char* data, int length)
    {
        return library().writeReport (deviceNumber, data, length) ? 1 : 0;
    }

    //==============================================================================
    void SIM_CALL SIM_Reset()                                           { library().reset(); }
    void SIM_CALL SIM_AddDevice (int deviceNumber, int typeCode)        { library().addDevice (deviceNumber, typeCode); }
    // Unlike SIM_AddDevice, which changes the list silently, this also posts the arrival message,
    // provided the poster runs and a window is set.
    void SIM_CALL SIM_ArriveDevice (int deviceNumber, int typeCode)     { library().arriveDevice (deviceNumber, typeCode); }
    void SIM_CALL SIM_RemoveDevice (int deviceNumber)                   { library().removeDevice (deviceNumber); }
    void SIM_CALL SIM_SetFirmwareVersion (unsigned int version)         { library().setFirmwareVersion (version); }
    void SIM_CALL SIM_PostMessage (unsigned int message, int wParam)    { library().postMessage (message, wParam); }

    // length says how many bytes are really queued, claimedLength what HID_Input will report;
    // giving them different values plays a device whose stated length is wrong.
    void SIM_CALL SIM_QueueInput (int deviceNumber, const unsigned char* bytes, int length, int claimedLength)
    {
        library().queueInput (deviceNumber, bytes, length, claimedLength);
    }

    int SIM_CALL SIM_WaitPosted (int timeoutMs)                         { return library().waitPosted (timeoutMs) ? 1 : 0; }
    void SIM_CALL SIM_HoldMessages (int hold)                           { library().holdMessages (hold != 0); }
    void SIM_CALL SIM_SetClock (SIM_ClockFunction nowUs)                { library().setClock (nowUs); }
    void SIM_CALL SIM_ClockAdvanced()                                   { library().clockAdvanced(); }
    long long SIM_CALL SIM_NextDueUs()                                  { return library().nextDue(); }
    long long SIM_CALL SIM_PostedCount()                                { return library().postedCount(); }
    int SIM_CALL SIM_CallCount (const char* functionName)               { return library().getCallCount (functionName); }
    int SIM_CALL SIM_WrittenCount()                                     { return library().getWrittenCount(); }

    // Returns the length that was passed to HID_Write, unclamped, or -1 if the index is out of
    // range. The whole fixed-size report is copied, so out needs room for HidReport::size bytes.
    int SIM_CALL SIM_GetWritten (int index, unsigned char* out, int* deviceNumber)
    {
        return library().getWritten (index, out, deviceNumber);
    }

    int SIM_CALL SIM_GetWriteTiming (int index, double* writtenAtUs, double* sinceReadableUs, double* sincePostedUs,
                                     double* sinceTakenUs)
    {
        SimulatedLibrary::WriteTiming timing;

        if (! library().getWriteTiming (index, timing))
            return -1;

        // Turns nanoseconds into microseconds and keeps any negative value as -1, the mark for no
        // such event: 2500 becomes 2.5. A null pointer skips that value.
        const auto store = [] (double* out, std::int64_t nanoseconds)
        {
            if (out != nullptr)
                *out = nanoseconds < 0 ? -1.0 : (double) nanoseconds / 1000.0;
        };

        store (writtenAtUs, timing.writtenAt);
        store (sinceReadableUs, timing.sinceReadable);
        store (sincePostedUs, timing.sincePosted);
        store (sinceTakenUs, timing.sinceTaken);
        // 0 means that no input became readable, was announced or was taken since the write before
        // this one, as with the first command after a reset; the times are stored all the same.
        return timing.sincePosted >= 0 || timing.sinceReadable >= 0 || timing.sinceTaken >= 0 ? 1 : 0;
    }

    void SIM_CALL SIM_SetReplyScript (const unsigned char* bytes, int length)    { library().setReplyScript (bytes, length); }
    int SIM_CALL SIM_ScriptRepliesLeft()                                        { return library().getScriptRepliesLeft(); }

    //==============================================================================
    void SIM_CALL SIM_SetDeviceVersion (const unsigned char* fourBytes, unsigned int stamp)
    {
        device ([=] (KeldarBrimoModel& m) { m.setVersion (fourBytes, stamp); });
    }

    void SIM_CALL SIM_SetReplyLatency (int milliseconds)
    {
        device ([=] (KeldarBrimoModel& m) { m.setReplyLatency (milliseconds); });
    }

    void SIM_CALL SIM_SetBusyPolls (int blockBusyReplies, int completionNotYetReplies)
    {
        device ([=] (KeldarBrimoModel& m) { m.setBusyPolls (blockBusyReplies, completionNotYetReplies); });
    }

    int SIM_CALL SIM_SetFault (int commandCode, int occurrence, int kind, int value)
    {
        return device ([=] (KeldarBrimoModel& m) { return m.setFault (commandCode, occurrence, kind, value) ? 1 : 0; });
    }

    void SIM_CALL SIM_ClearFaults()                     { device ([] (KeldarBrimoModel& m) { m.clearFaults(); }); }
    int SIM_CALL SIM_CommandCount (int commandCode)     { return device ([=] (KeldarBrimoModel& m) { return m.getCommandCount (commandCode); }); }
    int SIM_CALL SIM_ProtocolViolations()               { return device ([] (KeldarBrimoModel& m) { return m.getViolationCount(); }); }
    int SIM_CALL SIM_BlocksWritten()                    { return device ([] (KeldarBrimoModel& m) { return m.getBlocksWritten(); }); }
    int SIM_CALL SIM_FinishReceived()                   { return device ([] (KeldarBrimoModel& m) { return m.getFinishCount(); }); }

    // Returns the full length of the text even if it was cut, so a caller can pass a null text
    // first to learn the size it needs, plus one for the final zero.
    int SIM_CALL SIM_GetViolation (int index, char* text, int size)
    {
        const auto description = device ([=] (KeldarBrimoModel& m) { return m.getViolation (index); });

        if (! description.has_value())
            return -1;

        if (text != nullptr && size > 0)
        {
            // With size 10 and a text of 25 characters, 9 are copied, text[9] gets the zero and 25
            // is returned. The test for size > 0 comes first because size - 1 would otherwise wrap
            // round to a huge count.
            const auto count = std::min ((size_t) size - 1, description->size());
            std::memcpy (text, description->data(), count);
            text[count] = 0;
        }

        return (int) description->size();
    }

    int SIM_CALL SIM_ReadFlash (int address, unsigned char* out, int length)
    {
        return device ([=] (KeldarBrimoModel& m) { return m.readFlash (address, out, length); });
    }
}
