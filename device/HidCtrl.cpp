#include "device/HidCtrl.h"
#include "device/HidUtil.h"

//==============================================================================
// Out of line, where HidUtil is complete: the header only declares it.
HidCtrl::HidCtrl() = default;

HidCtrl::~HidCtrl()
{
    close();
}

bool HidCtrl::open (HidHandler* handlerToUse)
{
    // Opening again starts afresh rather than losing the HidUtil that holds the library open.
    close();

    handler = handlerToUse;
    util = std::make_unique<HidUtil>();
    connected = 0;
    juce::zeromem (report, sizeof (report));

    if (! util->open (this))
    {
        handler = nullptr;
        util->close();
        util.reset();
        connected = 0;
        return false;
    }

    connected = util->findDevice() ? 1 : 0;

    // Without a device the window stays, listening for an arrival.
    if (connected == 0)
        return false;

    firmwareVersion = util->firmwareVersion();
    reportLength = HidUtil::reportSize;
    return true;
}

void HidCtrl::close()
{
    handler = nullptr;

    if (util != nullptr)
    {
        util->close();
        util.reset();
    }
}

bool HidCtrl::write (const unsigned char* data)
{
    if (connected == 0 || data == nullptr)
        return false;

    // util only changes on the message thread, and never while the update worker runs.
    auto* link = util.get();
    return link != nullptr && link->write (data);
}

//==============================================================================
void HidCtrl::deviceRemoved()
{
    // Whoever hears of the removal must already see the connection gone.
    connected = 0;
    firmwareVersion = 0;
    juce::zeromem (report, sizeof (report));
    reportLength = 0;

    if (handler != nullptr)
        handler->deviceRemoved();
}

void HidCtrl::deviceArrived()
{
    connected = 1;
    firmwareVersion = util != nullptr ? util->firmwareVersion() : 0;

    // Whatever the device has ready is taken as it is, an empty read included.
    reportLength = util != nullptr ? util->read (report) : 0;

    if (handler != nullptr)
        handler->deviceArrived();
}

int HidCtrl::dropWaitingInput()
{
    if (util == nullptr || ! util->isHoldingDevice())
        return 0;

    // Bounded, so that a library that never runs dry cannot hold the message thread.
    constexpr int mostReports = 64;
    int dropped = 0;

    for (unsigned char scratch[HidUtil::reportSize] = {}; dropped < mostReports && util->read (scratch) > 0;)
        ++dropped;

    return dropped;
}

void HidCtrl::inputReportReceived()
{
    if (util == nullptr || ! util->isHoldingDevice())
        return;

    unsigned char scratch[HidUtil::reportSize] = {};
    const auto length = util->read (scratch);

    // An empty read is no report: the last one stays for whoever still wants it.
    if (length == 0)
        return;

    std::memcpy (report, scratch, (size_t) length);
    reportLength = length;

    if (handler != nullptr)
        handler->inputReportReceived();
}
