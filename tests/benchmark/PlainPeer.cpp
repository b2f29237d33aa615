// plain_peer: the simplest Win32 program that does the updater's job, as the benchmark's yardstick.
// No framework: a hidden window of the same class as the device link's receives the simulated
// library's messages on the main thread's message loop, and a worker thread writes each command
// and waits on an event for the reply, making the same waits as the updater's worker (1 ms before
// every pass, 100 ms before every block-status poll). The commands and their bytes are the
// updater's, one for one: the benchmark compares the two records' digests.
//
//     plain_peer IMAGE [--runs N]
//
// Each run is a full update against the simulated device, set up as the update benchmark sets it
// up (device 3 of type 0x25, version "1.02", stamp 0x20240315, no reply latency). Prints the same
// "exchange" lines as the benchmark's own updater runs. Exit code 0 when every run wrote the whole
// image and ended with Finish, 1 otherwise, 2 for a usage or file error.

#include <windows.h>

#include "device/HidLibrary.h"
#include "simulator/SimulatorControl.h"
#include "tests/benchmark/ExchangeLatency.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
    constexpr UINT inputMessage = Protocol::inputMessage, arrivalMessage = Protocol::arrivalMessage, removalMessage = Protocol::removalMessage;
    constexpr UINT workerDoneMessage = WM_APP + 1;
    constexpr const char* windowClassName = "HID_WINDOW_CALLBACK";

    constexpr int supportedType = Protocol::supportedDeviceType;
    constexpr int simulatedDeviceNumber = 3;
    constexpr unsigned int deviceStamp = 0x20240315;

    constexpr DWORD replyTimeoutMs = Protocol::replyTimeoutMs;
    constexpr DWORD passWaitMs = Protocol::fastPollMs;
    constexpr DWORD blockPollWaitMs = Protocol::blockPollMs;

    constexpr int reportSize = Protocol::reportSize;
    constexpr int chunkDataSize = Protocol::chunkDataSize;
    constexpr unsigned int blockLength = Protocol::blockLength;
    constexpr long imageSize = 0x200000;

    constexpr unsigned char targetDevice = 0xF0;
    constexpr unsigned char cmdStatus = 0x00, cmdVersion = 0x01, cmdBeginBlock = 0x02, cmdData = 0x03,
                            cmdChecksum = 0x04, cmdBlockStatus = 0x05, cmdFinish = 0x06, cmdLastLength = 0x07,
                            cmdPrepare = 0x08, cmdCompletion = 0x0A;
    constexpr unsigned char replyOk = 0x80, replyVersion = 0x82, replyBusy1 = 0x83, replyBusy2 = 0x84,
                            replyBlockDone = 0x85;

    struct Section
    {
        unsigned int fileOffset, address, size;
        unsigned char target;
        bool toWrite;
    };

    //==============================================================================
    // What the window procedure and the worker share.
    std::vector<unsigned char> image;
    HWND window = nullptr;
    HANDLE replyEvent = nullptr;
    volatile LONG deviceNumber = -1;
    volatile LONG awaitingReply = 0;
    unsigned char command[reportSize] = {};
    unsigned char reply[reportSize] = {};
    std::string failure;

    LRESULT CALLBACK windowProcedure (HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        const auto number = (LONG) (int) wParam;

        if (message == inputMessage && number == deviceNumber)
        {
            unsigned char report[reportSize] = {};
            int length = reportSize;
            HID_Input ((int) number, report, &length);

            // Only a command that waits takes a report as its reply.
            if (length > 0 && InterlockedExchange (&awaitingReply, 0) != 0)
            {
                std::memcpy (reply, report, (size_t) std::min (length, reportSize));
                SetEvent (replyEvent);
            }
        }
        else if (message == removalMessage && number == deviceNumber)
        {
            deviceNumber = -1;
        }
        else if (message == workerDoneMessage)
        {
            PostQuitMessage (0);
        }

        return DefWindowProcA (hwnd, message, wParam, lParam);
    }

    //==============================================================================
    void begin (unsigned char target, unsigned char code)
    {
        std::memset (command, 0, sizeof (command));
        command[0] = target;
        command[1] = code;
    }

    void putLittleEndian (int at, unsigned int value)
    {
        for (int i = 0; i < 4; ++i)
            command[at + i] = (unsigned char) (value >> (8 * i));
    }

    void setParameters (unsigned int first, unsigned int second)
    {
        putLittleEndian (2, first);
        command[6] = 0xFF;
        putLittleEndian (7, second);
    }

    // Writes the command and waits for its reply; false (with the reason kept) when none came or
    // it was not the one asked for.
    bool exchange (unsigned char expected)
    {
        InterlockedExchange (&awaitingReply, 1);
        HID_Write ((int) deviceNumber, command, reportSize);
        const auto answered = WaitForSingleObject (replyEvent, replyTimeoutMs) == WAIT_OBJECT_0;
        InterlockedExchange (&awaitingReply, 0);

        if (! answered)
            failure = "no reply to command " + ExchangeLatency::commandName (command[1]);
        else if (reply[0] != command[0] || (expected != 0 && reply[1] != expected))
            failure = "unexpected reply to command " + ExchangeLatency::commandName (command[1]);

        return failure.empty();
    }

    unsigned int bigEndian (const unsigned char* bytes)
    {
        return ((unsigned int) bytes[0] << 24) | ((unsigned int) bytes[1] << 16) | ((unsigned int) bytes[2] << 8) | bytes[3];
    }

    // The worker's passes, in the updater's order: status and version (Idle), Prepare (Start
    // pressed at once), then per block BeginBlock, the data, the checksum and the polls, then the
    // pass that finds no section left, the completion polls and the Finish.
    bool update()
    {
        Sleep (passWaitMs);

        begin (targetDevice, cmdStatus);

        if (! exchange (replyOk))
            return false;

        begin (targetDevice, cmdVersion);

        if (! exchange (replyVersion))
            return false;

        Section sections[3] = { { 0,        0,        0x90000,  0xF1, true },
                                { 0x90000,  0x90000,  0x140000, 0xF2, true },
                                { 0x1D0000, 0x1D0000, 0x10000,  0xF7, true } };

        // A device that holds the image's first section gets only the tail of the last one.
        if (bigEndian (reply + 2) == bigEndian (image.data() + 0x1DFFFC))
        {
            sections[0].toWrite = false;
            sections[2].size = 0x1000;
        }

        const auto first = sections[0].toWrite ? 0 : 1;

        Sleep (passWaitMs);
        begin (sections[first].target, cmdPrepare);
        setParameters (0x1D0000, first == 0 ? 0x10000u : 0x1000u);

        if (! exchange (replyOk))
            return false;

        for (int s = first; s < 3; ++s)
        {
            const auto& section = sections[s];

            for (unsigned int offset = 0; offset < section.size; offset += blockLength)
            {
                const auto n = std::min (section.size - offset, blockLength);
                const auto* block = image.data() + section.fileOffset + offset;

                Sleep (passWaitMs);
                begin (section.target, cmdBeginBlock);
                setParameters (section.address + offset, n);

                if (! exchange (replyOk))
                    return false;

                Sleep (passWaitMs);

                for (unsigned int at = 0; at < n; at += chunkDataSize)
                {
                    const auto length = (int) std::min<unsigned int> (n - at, chunkDataSize);

                    // The last chunk of a block is announced by its length, even a full one.
                    if (n - at <= (unsigned int) chunkDataSize)
                    {
                        begin (section.target, cmdLastLength);
                        command[2] = (unsigned char) length;

                        if (! exchange (replyOk))
                            return false;
                    }

                    begin (section.target, cmdData);
                    std::memcpy (command + 2, block + at, (size_t) length);

                    if (! exchange (replyOk))
                        return false;
                }

                unsigned int sum = 0;

                for (unsigned int i = 0; i < n; ++i)
                    sum += block[i];

                Sleep (passWaitMs);
                begin (section.target, cmdChecksum);
                putLittleEndian (2, sum);

                if (! exchange (replyOk))
                    return false;

                do
                {
                    Sleep (blockPollWaitMs);
                    begin (section.target, cmdBlockStatus);

                    if (! exchange (0))
                        return false;
                }
                while (reply[1] == replyBusy1 || reply[1] == replyBusy2);

                if (reply[1] != replyBlockDone)
                {
                    failure = "block not done";
                    return false;
                }
            }
        }

        Sleep (passWaitMs);

        do
        {
            Sleep (passWaitMs);
            begin (sections[2].target, cmdCompletion);

            if (! exchange (0))
                return false;
        }
        while (reply[1] != replyOk);

        begin (targetDevice, cmdFinish);

        if (HID_Write ((int) deviceNumber, command, reportSize) == 0)
        {
            failure = "the Finish command could not be written";
            return false;
        }

        return true;
    }

    DWORD WINAPI workerThread (LPVOID)
    {
        update();
        PostMessageA (window, workerDoneMessage, 0, 0);
        return 0;
    }

    //==============================================================================
    // Opens the library as the device link does, runs one update and closes it again.
    ExchangeLatency::Update runOnce()
    {
        SIM_Reset();
        SIM_AddDevice (simulatedDeviceNumber, supportedType);
        SIM_SetDeviceVersion (reinterpret_cast<const unsigned char*> ("1.02"), deviceStamp);
        SIM_SetReplyLatency (0);
        failure.clear();

        auto* instance = GetModuleHandleA (nullptr);

        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorA (nullptr, reinterpret_cast<LPCSTR> (IDC_ARROW));
        windowClass.hbrBackground = static_cast<HBRUSH> (GetStockObject (BLACK_BRUSH));
        windowClass.lpszClassName = windowClassName;
        RegisterClassA (&windowClass);

        window = CreateWindowExA (0, windowClassName, windowClassName, WS_DISABLED | WS_OVERLAPPEDWINDOW,
                                  0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
        ShowWindow (window, SW_HIDE);

        HID_Initialize (instance);
        HID_SetCallback (window, inputMessage, arrivalMessage, removalMessage);
        HID_Start();

        int numbers[128] = {};
        const auto count = std::min (HID_EnumHIDno (numbers), 128);

        for (int i = 0; i < count && deviceNumber < 0; ++i)
            if (HID_GetDeviceType (numbers[i]) == supportedType)
                deviceNumber = numbers[i];

        unsigned char version[8] = {};
        HID_GetFirmwareVersion (supportedType, version, 1);

        ExchangeLatency::Update result;

        if (deviceNumber < 0)
        {
            result.failure = "no device";
        }
        else
        {
            replyEvent = CreateEventW (nullptr, FALSE, FALSE, nullptr);
            auto* worker = CreateThread (nullptr, 0, workerThread, nullptr, 0, nullptr);
            MSG message;

            while (GetMessageA (&message, nullptr, 0, 0) > 0)
            {
                TranslateMessage (&message);
                DispatchMessageA (&message);
            }

            WaitForSingleObject (worker, INFINITE);
            CloseHandle (worker);
            CloseHandle (replyEvent);

            result = ExchangeLatency::readUpdate();

            if (! failure.empty())
                result.failure = failure;
            else if (SIM_BlocksWritten() != 16)
                result.failure = std::to_string (SIM_BlocksWritten()) + " blocks written, not 16";
            else if (SIM_ProtocolViolations() != 0)
                result.failure = std::to_string (SIM_ProtocolViolations()) + " protocol violations";
        }

        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        DestroyWindow (window);
        UnregisterClassA (windowClassName, instance);
        window = nullptr;
        deviceNumber = -1;
        return result;
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: plain_peer IMAGE [--runs N]\n";
        return 2;
    }

    int runs = 1;

    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--runs") == 0)
            runs = std::max (1, std::atoi (argv[i + 1]));

    if (auto* file = std::fopen (argv[1], "rb"))
    {
        image.resize ((size_t) imageSize + 1);
        image.resize (std::fread (image.data(), 1, image.size(), file));
        std::fclose (file);
    }

    if ((long) image.size() != imageSize)
    {
        std::cerr << "plain_peer: " << argv[1] << " is no image of " << imageSize << " bytes\n";
        return 2;
    }

    std::vector<ExchangeLatency::Update> updates;

    for (int i = 0; i < runs; ++i)
    {
        updates.push_back (runOnce());

        if (! updates.back().failure.empty())
        {
            std::cout << "plain peer, update " << (i + 1) << ": FAILED: " << updates.back().failure << std::endl;
            return 1;
        }

        std::cout << "plain peer, update " << (i + 1) << ": Prepare to Finish "
                  << updates.back().prepareToFinishMs << " ms" << std::endl;
    }

    std::cout << ExchangeLatency::describe (updates, "plain peer") << std::flush;
    return 0;
}
