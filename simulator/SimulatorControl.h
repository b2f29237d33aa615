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

// Kinds of fault for SIM_SetFault: what becomes of the device's answer to the chosen command.
#define SIM_FAULT_NO_REPLY      1   // no answer at all
#define SIM_FAULT_ERROR         2   // 0x81 with `value` as error number in byte 2 (the rest 0)
#define SIM_FAULT_OTHER_TARGET  3   // byte 0 becomes `value`; 0 picks a target other than the command's
#define SIM_FAULT_CODE          4   // byte 1 becomes `value`
#define SIM_FAULT_REMOVE        5   // the device is unplugged at this command, as by SIM_RemoveDevice
#define SIM_FAULT_REPEAT        6   // the answer comes twice, the second right behind the first;
                                    // with `value` (ms, 0 to 255) the second is readable at once but
                                    // its input message trails by that much
#define SIM_FAULT_WRITE_FAILS   7   // HID_Write returns 0: the device gets nothing, nothing is recorded
#define SIM_FAULT_REMOVE_AFTER  8   // answered as usual, then unplugged `value` ms later (0 to 600000)
#define SIM_FAULT_LOSE_BLOCK    9   // a device that lies: a checksum that matches is acknowledged as
                                    // usual, but its block never reaches flash
#define SIM_FAULT_LATE         10   // the answer comes `value` ms (0 to 600000) later than the reply
                                    // latency says, its input message with it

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

    // The exchange clock, read off the simulator's own monotonic clock for the index-th report
    // written since SIM_Reset (as SIM_GetWritten counts them): when HID_Write was called, in
    // microseconds since SIM_Reset, and how many microseconds before that call the last input
    // report since the previous write became readable, had its input message posted (the moment
    // before PostMessageA), and was taken by HID_Input. Each of the last three is -1 where it did
    // not happen between the previous write and this one. Null pointers are skipped. Returns 1
    // when an input report came in between, 0 when none did, -1 for a bad index.
    SIM_EXPORT int SIM_CALL SIM_GetWriteTiming (int index, double* writtenAtUs, double* sinceReadableUs,
                                                double* sincePostedUs, double* sinceTakenUs);

    // The clock the simulator's delays run on (reply latency, a removal after a delay, timed
    // arrivals): a function giving microseconds, or null for the real clock (the default, which
    // SIM_Reset leaves as it is). On a clock of the caller's, SIM_ClockAdvanced must be called
    // whenever it moves and whenever SIM_NextDueUs is not in the future: it posts the messages
    // then due on the caller's thread before it returns, and no other thread posts them.
    // SIM_NextDueUs gives the time on the clock of the next message still to be posted (now while
    // one is being posted; -1 for none, or while messages are held).
    typedef long long (SIM_CALL* SIM_ClockFunction)();
    SIM_EXPORT void SIM_CALL SIM_SetClock (SIM_ClockFunction nowUs);
    SIM_EXPORT void SIM_CALL SIM_ClockAdvanced();
    SIM_EXPORT long long SIM_CALL SIM_NextDueUs();

    // How many window messages the library has posted since it was loaded: a clock's caller learns
    // from it that the message thread has one coming (SIM_Reset leaves it as it is).
    SIM_EXPORT long long SIM_CALL SIM_PostedCount();

    // Nonzero: messages are kept back (in order) until called again with 0 or SIM_Reset. For
    // setting up what the program finds when messages it has not yet seen are still pending, e.g.
    // input for a device that is removed before the program reads it; HID_Stop drops them.
    SIM_EXPORT void SIM_CALL SIM_HoldMessages (int hold);

    // A device that says only what it is told, instead of the KELDAR BRIMO below: from now on each
    // report written to a present device, whatever it holds, is answered at once by the next 64
    // bytes of `bytes` (copied; a shorter tail of the script is sent as a shorter report). Once the
    // script is used up, each report is refused for its own target (0x81 with error number 5);
    // the device is never silent. A null `bytes` or a negative length goes back to the KELDAR
    // BRIMO, and so does SIM_Reset; a length of 0 refuses everything.
    SIM_EXPORT void SIM_CALL SIM_SetReplyScript (const unsigned char* bytes, int length);

    // Replies of the script not yet given; 0 when it is used up or no script is set.
    SIM_EXPORT int SIM_CALL SIM_ScriptRepliesLeft();

    //==============================================================================
    // The device behind the library: the KELDAR BRIMO's side of the update protocol. It keeps a
    // 2 MiB flash (0xFF until written), answers each command written to any present device after
    // the reply latency, and counts every report that breaks the protocol. All of it is back to
    // these defaults after SIM_Reset: version "1.02", stamp 0x20240315, latency 0, no busy or
    // unfinished replies, no faults.

    // What the version reply carries: four raw bytes (null leaves them) and the date stamp.
    SIM_EXPORT void SIM_CALL SIM_SetDeviceVersion (const unsigned char* fourBytes, unsigned int stamp);

    // Delay between a command and its reply becoming readable (and announced), in ms; 0 to 600000.
    // A delayed reply is dropped when the library is stopped or has no window before it is due.
    SIM_EXPORT void SIM_CALL SIM_SetReplyLatency (int milliseconds);

    // How often each written block is reported busy (0x83, 0x84, alternating) before 0x85, and how
    // often the completion query is answered "not yet" (0x81 with error number 0) before 0x80.
    // The completion count starts again from here and at every Prepare command.
    SIM_EXPORT void SIM_CALL SIM_SetBusyPolls (int blockBusyReplies, int completionNotYetReplies);

    // A fault on the `occurrence`-th command with that code since SIM_Reset (counted from 1; 0 for
    // every one; a write that failed counts too). The device still acts on the command; only its
    // answer changes (a failed write it never sees). Several faults may be set; one for a given
    // occurrence beats one for every occurrence. Returns 0 when refused (code outside 0..255,
    // negative occurrence, unknown kind, a delay outside 0..600000 ms).
    SIM_EXPORT int SIM_CALL SIM_SetFault (int commandCode, int occurrence, int kind, int value);
    SIM_EXPORT void SIM_CALL SIM_ClearFaults();

    // Reports written whose byte 1 was this code, whatever else they held; failed writes are not.
    SIM_EXPORT int SIM_CALL SIM_CommandCount (int commandCode);

    // How many reports broke the protocol, and a description of each of the first 16: copied to
    // `text` (cut to size - 1 characters and ended with 0). Returns the description's full length,
    // or -1 for an index with none.
    SIM_EXPORT int SIM_CALL SIM_ProtocolViolations();
    SIM_EXPORT int SIM_CALL SIM_GetViolation (int index, char* text, int size);

    // Copies flash bytes from `address` on; returns how many were copied (none outside the flash).
    SIM_EXPORT int SIM_CALL SIM_ReadFlash (int address, unsigned char* out, int length);

    // Blocks that passed their checksum and went to flash, and Finish commands received.
    SIM_EXPORT int SIM_CALL SIM_BlocksWritten();
    SIM_EXPORT int SIM_CALL SIM_FinishReceived();
}
