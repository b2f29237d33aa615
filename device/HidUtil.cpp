#include "device/HidUtil.h"
#include "device/HidLibrary.h"

HidUtil* HidUtil::activeHidUtil = nullptr;

//==============================================================================
HidUtil::~HidUtil()
{
    close();
}

bool HidUtil::open (HidHandler* receiverToUse)
{
    if (activeHidUtil != nullptr)
        return false;

    activeHidUtil = this;
    receiver = receiverToUse;
    deviceKind = 1;

    instance = GetModuleHandleA (nullptr);
    window = instance != nullptr ? makeCallbackWindow (instance) : nullptr;

    if (window == nullptr)
    {
        close();
        return false;
    }

    HID_Initialize (instance);
    HID_SetCallback (window, inputMessage, arrivalMessage, removalMessage);
    HID_Start();
    return true;
}

HWND HidUtil::makeCallbackWindow (HINSTANCE moduleInstance)
{
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = moduleInstance;
    // With UNICODE defined, windows.h spells IDC_ARROW as a wide resource name; the ANSI call
    // takes the same integer resource id.
    windowClass.hCursor = LoadCursorA (nullptr, reinterpret_cast<LPCSTR> (IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH> (GetStockObject (BLACK_BRUSH));
    windowClass.lpszClassName = windowClassName;

    // Already registered (a previous open whose window could not be made) is no reason to fail.
    RegisterClassA (&windowClass);

    HWND made = CreateWindowExA (0, windowClassName, windowClassName,
                                 WS_DISABLED | WS_OVERLAPPEDWINDOW,
                                 0, 0, 10, 10,
                                 nullptr, nullptr, moduleInstance, nullptr);
    ShowWindow (made, SW_HIDE);
    return made;
}

void HidUtil::close()
{
    if (isHoldingDevice())
        deviceNumber = noDevice;

    // A HidUtil whose open was refused must not unhook the one that is open.
    if (activeHidUtil == this)
        activeHidUtil = nullptr;

    receiver = nullptr;

    if (instance != nullptr && window != nullptr)
    {
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        DestroyWindow (window);
        UnregisterClassA (windowClassName, instance);
        instance = nullptr;
        window = nullptr;
    }
}

//==============================================================================
bool HidUtil::findDevice()
{
    if (isHoldingDevice())
        return true;

    int numbers[128] = {};
    const auto count = juce::jmin (HID_EnumHIDno (numbers), (int) juce::numElementsInArray (numbers));

    for (int i = 0; i < count; ++i)
    {
        if (HID_GetDeviceType (numbers[i]) == expectedDeviceType())
        {
            deviceNumber = numbers[i];
            return true;
        }
    }

    return false;
}

bool HidUtil::forgetDevice()
{
    if (! isHoldingDevice())
        return false;

    deviceNumber = noDevice;
    return true;
}

int HidUtil::read (unsigned char* buffer)
{
    const int number = deviceNumber;

    if (buffer == nullptr || number == noDevice)
        return 0;

    int length = reportSize;
    HID_Input (number, buffer, &length);

    // The buffer holds 64 bytes whatever count the library claims to have placed.
    return juce::jlimit (0, reportSize, length);
}

bool HidUtil::write (const unsigned char* data)
{
    // One read: the message thread may let go of the device meanwhile.
    const int number = deviceNumber;

    if (data == nullptr || number == noDevice)
        return false;

    return HID_Write (number, data, reportSize) != 0;
}

int HidUtil::firmwareVersion()
{
    if (! isHoldingDevice())
        return 0;

    // The library asks for the device type here, not the device number.
    unsigned char buffer[8] = {};
    HID_GetFirmwareVersion (expectedDeviceType(), buffer, 1);
    return (int) juce::ByteOrder::littleEndianInt (buffer);
}

int HidUtil::expectedDeviceType() const noexcept
{
    return juce::isPositiveAndBelow (deviceKind, (int) juce::numElementsInArray (deviceTypeTable))
               ? deviceTypeTable[deviceKind]
               : deviceTypeTable[0];
}

//==============================================================================
LRESULT CALLBACK HidUtil::windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A close request reaches every top-level window of the process (taskkill without /F, an
    // installer's restart manager), hidden ones too. Destroyed, this window would take the
    // device's replies with it in the middle of an update; it goes only with close().
    if (message == WM_CLOSE)
        return 0;

    if (auto* util = activeHidUtil)
    {
        // The handler may close the link from inside its callback: util is not touched after it.
        auto* target = util->receiver;
        const auto number = static_cast<int> (wParam);

        switch (message)
        {
            case removalMessage:
                if (number == util->deviceNumber && util->forgetDevice() && target != nullptr)
                    target->deviceRemoved();
                break;

            case arrivalMessage:
                if (! util->isHoldingDevice() && util->findDevice() && target != nullptr)
                    target->deviceArrived();
                break;

            case inputMessage:
                if (number == util->deviceNumber && target != nullptr)
                    target->inputReportReceived();
                break;

            default:
                break;
        }
    }

    return DefWindowProcA (window, message, wParam, lParam);
}
