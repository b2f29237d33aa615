#include "simulator/SimulatedLibrary.h"
#include "simulator/ScenarioFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

namespace
{
    // The order has to follow the Function enumeration: getCallCount uses a name's place here as
    // the index of its counter, and the assertion below compares only the number of entries.
    const char* const functionNames[] =
    {
        "HID_Initialize", "HID_Finalize", "HID_Start", "HID_Stop", "HID_SetCallback", "HID_EnumHIDno",
        "HID_GetDeviceType", "HID_GetFirmwareVersion", "HID_Input", "HID_Write"
    };

    static_assert (std::size (functionNames) == (size_t) SimulatedLibrary::Function::numFunctions,
                   "one name per library function");

    const char* const scenarioVariable = "DIZEZUVERUDODO_SCENARIO";

    std::string readScenarioVariable()
    {
       #if defined (_WIN32)
        // The process environment, not this library's own C runtime copy of it: the library is
        // linked statically and would not see a variable the program set after loading it.
        char value[4096];
        const auto length = GetEnvironmentVariableA (scenarioVariable, value, (DWORD) sizeof (value));
        // GetEnvironmentVariableA gives 0 for a missing variable and, if the value doesn't fit,
        // the size it would need, so a result of sizeof (value) or more means that the buffer
        // holds no usable path.
        return length > 0 && length < sizeof (value) ? std::string (value, length) : std::string();
       #else
        const auto* value = std::getenv (scenarioVariable);
        return value != nullptr ? std::string (value) : std::string();
       #endif
    }

    int toByteCount (int length)
    {
        return std::clamp (length, 0, HidReport::size);
    }

    std::optional<int> toInt (const std::string& word)
    {
        const auto value = ScenarioFile::parseNumber (word);

        if (! value.has_value() || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
            return {};

        return (int) *value;
    }
}

//==============================================================================
SimulatedLibrary& SimulatedLibrary::getInstance()
{
    static SimulatedLibrary instance;
    return instance;
}

SimulatedLibrary::SimulatedLibrary() = default;

SimulatedLibrary::~SimulatedLibrary() = default;

//==============================================================================
void SimulatedLibrary::initialise()
{
    countCall (Function::initialize);

    const auto path = readScenarioVariable();

    if (! path.empty())
        loadScenario (path);
}

void SimulatedLibrary::finalise()
{
    countCall (Function::finalize);
    // The thread is joined before either lock is taken, because a delivery under way may itself
    // need one of them; joining with that lock held would wait for ever.
    poster.stop();

    {
        const std::lock_guard<std::mutex> guard (windowLock);
        window = nullptr;
        inputMessage = arrivalMessage = removalMessage = 0;
    }

    const std::lock_guard<std::mutex> guard (lock);
    model.libraryFinalised();
    recordFile.reset();
}

void SimulatedLibrary::start()
{
    countCall (Function::start);
    poster.start();

    // The scene's timed arrivals and removals count from here, once per scene loaded.
    std::vector<TimedDeviceEvent> events;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // Swapping the events out means that a second HID_Start doesn't play them again. Those
        // still waiting when the poster stops are dropped for good, until a scene is loaded anew.
        events.swap (timedEvents);
    }

    for (const auto& event : events)
    {
        poster.schedule (event.delay, [this, event]
        {
            if (event.arrival)
                arriveDevice (event.deviceNumber, event.typeCode);
            else
                removeDevice (event.deviceNumber);
        });
    }
}

void SimulatedLibrary::stop()
{
    countCall (Function::stop);
    poster.stop();
}

void SimulatedLibrary::setCallback (HWND newWindow, UINT newInputMessage, UINT newArrivalMessage, UINT newRemovalMessage)
{
    countCall (Function::setCallback);

    const std::lock_guard<std::mutex> guard (windowLock);
    window = newWindow;
    inputMessage = newInputMessage;
    arrivalMessage = newArrivalMessage;
    removalMessage = newRemovalMessage;
}

// Fills numbers in the order the devices were added. The caller passes no size, so the array must
// have room for maxDevices entries.
int SimulatedLibrary::enumerateDevices (int* numbers)
{
    countCall (Function::enumHidNo);

    if (numbers == nullptr)
        return 0;

    const std::lock_guard<std::mutex> guard (lock);
    const auto count = std::min ((int) devices.size(), maxDevices);

    for (int i = 0; i < count; ++i)
        numbers[i] = devices[(size_t) i].number;

    return count;
}

int SimulatedLibrary::getDeviceType (int deviceNumber)
{
    countCall (Function::getDeviceType);

    const std::lock_guard<std::mutex> guard (lock);
    const auto* device = findDevice (deviceNumber);
    return device != nullptr ? device->typeCode : 0;
}

bool SimulatedLibrary::getFirmwareVersion (unsigned char* buffer)
{
    countCall (Function::getFirmwareVersion);

    if (buffer == nullptr)
        return false;

    const std::lock_guard<std::mutex> guard (lock);

    // Lowest byte first: version 0x0102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        buffer[i] = (unsigned char) (firmwareVersion >> (8 * i));

    return true;
}

bool SimulatedLibrary::readInput (int deviceNumber, unsigned char* buffer, int* length)
{
    countCall (Function::input);

    if (length == nullptr)
        return false;

    // length is both capacity and result, so the capacity is read before it is set to 0, the value
    // left behind on each failure below.
    const auto capacity = toByteCount (*length);
    *length = 0;

    if (buffer == nullptr)
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    auto* device = findDevice (deviceNumber);

    if (device == nullptr || device->pendingInput.empty())
        return false;

    // The report leaves the queue whole, even if the buffer is smaller: with a capacity of 16 and
    // 64 bytes waiting, the other 48 are gone.
    const auto report = device->pendingInput.front();
    device->pendingInput.pop_front();

    // Whatever the library claims, it never writes past the buffer it was given.
    std::memcpy (buffer, report.bytes.data(), (size_t) std::min (report.length, capacity));
    *length = report.claimedLength;
    lastTakenAt = clockNow();
    return true;
}

bool SimulatedLibrary::writeReport (int deviceNumber, const unsigned char* data, int length)
{
    // The moment the command reaches the device, before anything of the library's own.
    const auto arrivedAt = clockNow();
    countCall (Function::write);

    if (data == nullptr)
        return false;

    DeviceResponse response;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (findDevice (deviceNumber) == nullptr)
            return false;

        WrittenReport record;
        record.deviceNumber = deviceNumber;
        record.length = length;
        std::memcpy (record.bytes.data(), data, (size_t) toByteCount (length));

        HidReport report;
        report.bytes = record.bytes;
        report.length = report.claimedLength = toByteCount (length);
        // The model runs with the lock held, so it must not call back into the library; it
        // describes answers, delays and unplugging in its response, and these are acted on once
        // the lock is released.
        response = scripted ? scriptModel.reportWritten (deviceNumber, report, length)
                            : model.reportWritten (deviceNumber, report, length);

        // A write that failed never left the program: no record shows it.
        if (response.writeFailed)
            return false;

        // Only what happened since the previous write belongs to this exchange.
        const auto since = [this, arrivedAt] (const std::atomic<std::int64_t>& at) -> std::int64_t
        {
            // Times count from the last reset, and -1 stands for not yet. With the previous write
            // at 5000 and this one at 9000, input readable at 8000 gives 1000, while 3000 belongs
            // to an earlier exchange and gives -1.
            const auto time = at.load();
            return time >= 0 && time >= lastWrittenAt ? arrivedAt - time : -1;
        };

        record.timing.writtenAt = arrivedAt;
        record.timing.sinceReadable = since (lastReadableAt);
        record.timing.sincePosted = since (lastPostedAt);
        record.timing.sinceTaken = since (lastTakenAt);
        // Moved on only after the three differences are taken, as they compare against the
        // previous write.
        lastWrittenAt = arrivedAt;

        written.push_back (record);
        appendToRecordFile (record);
    }

    // A write's immediate answers are all readable before the first is announced: a copy sent
    // right behind its original is there to read by the time the original is read.
    std::vector<bool> readable (response.replies.size(), false);

    // The lock is free again here, as pushInput takes it for itself. A false result means the
    // device was removed in the meantime, and then no message is sent.
    for (size_t i = 0; i < response.replies.size(); ++i)
        if (response.replies[i].delay <= std::chrono::milliseconds (0))
            readable[i] = pushInput (deviceNumber, response.replies[i].report);

    for (size_t i = 0; i < response.replies.size(); ++i)
    {
        const auto& reply = response.replies[i];

        if (reply.delay > std::chrono::milliseconds (0))
            deliverInput (deviceNumber, reply.report, reply.delay);
        else if (readable[i])
            announceInput (deviceNumber, reply.noticeDelay);
    }

    // Comes after the answers, so their messages are scheduled before the removal. An immediate
    // removal also discards the input still queued on the device.
    if (response.unplugged)
    {
        if (response.unplugDelay <= std::chrono::milliseconds (0))
            removeDevice (deviceNumber);
        else
            poster.schedule (response.unplugDelay, [this, deviceNumber] { removeDevice (deviceNumber); });
    }

    return true;
}

//==============================================================================
void SimulatedLibrary::reset()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        devices.clear();
        firmwareVersion = 0;
        written.clear();
        callCounts.fill (0);
        recordFile.reset();
        model.reset();
        scriptModel.reset();
        scripted = false;
        timedEvents.clear();

        // Restarts the clock at zero for clockNow. The -1 marks that follow keep the first write
        // from being measured against anything before the reset.
        epoch = Clock::now().time_since_epoch().count();
        lastReadableAt = lastPostedAt = lastTakenAt = -1;
        lastWrittenAt = -1;
    }

    // The poster is cleared after the lock is released and goes on running if it ran; a hold left
    // over is lifted so that later messages flow. The window set by setCallback stays.
    poster.dropPending();
    poster.setHeld (false);
}

void SimulatedLibrary::addDevice (int deviceNumber, int typeCode)
{
    const std::lock_guard<std::mutex> guard (lock);
    addDeviceLocked (deviceNumber, typeCode);
}

void SimulatedLibrary::arriveDevice (int deviceNumber, int typeCode)
{
    addDevice (deviceNumber, typeCode);
    notify (Notice::arrival, 0, deviceNumber);
}

void SimulatedLibrary::removeDevice (int deviceNumber)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        devices.erase (std::remove_if (devices.begin(), devices.end(),
                                       [deviceNumber] (const Device& d) { return d.number == deviceNumber; }),
                       devices.end());
    }

    // Sent after the device has left the list, so a program that enumerates on this message
    // already sees the shorter list. An unknown number is announced too.
    notify (Notice::removal, 0, deviceNumber);
}

void SimulatedLibrary::setFirmwareVersion (unsigned int version)
{
    const std::lock_guard<std::mutex> guard (lock);
    firmwareVersion = version;
}

void SimulatedLibrary::postMessage (UINT message, int wParam)
{
    notify (Notice::raw, message, wParam);
}

void SimulatedLibrary::queueInput (int deviceNumber, const unsigned char* bytes, int length, int claimedLength)
{
    HidReport report;
    report.length = toByteCount (length);
    report.claimedLength = claimedLength;

    if (bytes != nullptr)
        std::memcpy (report.bytes.data(), bytes, (size_t) report.length);

    deliverInput (deviceNumber, report, std::chrono::milliseconds (0));
}

bool SimulatedLibrary::waitPosted (int timeoutMs)
{
    // Delayed deliveries count as outstanding: with an arrival due in 1500 ms, a wait of 1000
    // returns false. Messages on hold keep the wait from succeeding as well. A negative time-out
    // is taken as 0 and just checks.
    return poster.waitUntilIdle (std::chrono::milliseconds (std::max (timeoutMs, 0)));
}

void SimulatedLibrary::holdMessages (bool shouldHold)
{
    poster.setHeld (shouldHold);
}

int SimulatedLibrary::getCallCount (const char* functionName)
{
    if (functionName == nullptr)
        return 0;

    const std::lock_guard<std::mutex> guard (lock);

    for (size_t i = 0; i < callCounts.size(); ++i)
        if (std::strcmp (functionName, functionNames[i]) == 0)
            return callCounts[i];

    return 0;
}

int SimulatedLibrary::getWrittenCount()
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) written.size();
}

int SimulatedLibrary::getWritten (int index, unsigned char* out, int* deviceNumber)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (index < 0 || (size_t) index >= written.size())
        return -1;

    const auto& record = written[(size_t) index];

    if (out != nullptr)
        std::memcpy (out, record.bytes.data(), record.bytes.size());

    if (deviceNumber != nullptr)
        *deviceNumber = record.deviceNumber;

    return record.length;
}

bool SimulatedLibrary::getWriteTiming (int index, WriteTiming& timing)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (index < 0 || (size_t) index >= written.size())
        return false;

    timing = written[(size_t) index].timing;
    return true;
}

void SimulatedLibrary::setReplyScript (const unsigned char* bytes, int length)
{
    const std::lock_guard<std::mutex> guard (lock);
    // An empty script still counts as one, so a non-null pointer with length 0 makes the device
    // refuse each report; a null pointer or a negative length hands writes back to the normal
    // model.
    scripted = bytes != nullptr && length >= 0;
    scriptModel.setScript (bytes, length);
}

int SimulatedLibrary::getScriptRepliesLeft()
{
    const std::lock_guard<std::mutex> guard (lock);
    return scripted ? scriptModel.getRepliesLeft() : 0;
}

int SimulatedLibrary::loadScenario (const std::string& path)
{
    const auto lines = ScenarioFile::read (path);
    int taken = 0;

    const std::lock_guard<std::mutex> guard (lock);

    // The library's own keywords are tried first; a line it turns down, be it unknown or
    // malformed, is then offered to the device model. Lines that neither takes are left out of the
    // count.
    for (const auto& line : lines)
        if (applyScenarioLine (line.keyword, line.words, line.rest)
             || model.applySetting (line.keyword, line.words, line.rest))
            ++taken;

    return taken;
}

//==============================================================================
std::int64_t SimulatedLibrary::clockNow() const
{
    // Takes no lock, since callers come here under lock, under windowLock and with neither; the
    // epoch is therefore read as an atomic value.
    const auto sinceReset = Clock::now().time_since_epoch() - Clock::duration (epoch.load());
    return (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (sinceReset).count();
}

void SimulatedLibrary::countCall (Function function)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++callCounts[(size_t) function];
}

// The caller holds the lock and uses the pointer only while it does, since adding or removing a
// device may move the entries.
SimulatedLibrary::Device* SimulatedLibrary::findDevice (int deviceNumber)
{
    for (auto& device : devices)
        if (device.number == deviceNumber)
            return &device;

    return nullptr;
}

void SimulatedLibrary::addDeviceLocked (int deviceNumber, int typeCode)
{
    // A number already present keeps its place in the enumeration; only its type changes.
    if (auto* device = findDevice (deviceNumber))
    {
        device->typeCode = typeCode;
        return;
    }

    if ((int) devices.size() >= maxDevices)
        return;

    Device device;
    device.number = deviceNumber;
    device.typeCode = typeCode;
    devices.push_back (std::move (device));
}

bool SimulatedLibrary::pushInput (int deviceNumber, const HidReport& report)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto* device = findDevice (deviceNumber);

    if (device == nullptr)
        return false;

    device->pendingInput.push_back (report);
    lastReadableAt = clockNow();
    return true;
}

void SimulatedLibrary::announceInput (int deviceNumber, std::chrono::milliseconds noticeDelay)
{
    if (noticeDelay <= std::chrono::milliseconds (0))
        notify (Notice::input, 0, deviceNumber);
    else if (canPost())
        poster.schedule (noticeDelay, [this, deviceNumber] { post (Notice::input, 0, deviceNumber); });
}

void SimulatedLibrary::deliverInput (int deviceNumber, const HidReport& report, std::chrono::milliseconds delay)
{
    if (delay <= std::chrono::milliseconds (0))
    {
        // The report is readable at once, even with nobody told of it: a device sends whether or
        // not the program listens. Only the message is subject to the posting rules.
        if (pushInput (deviceNumber, report))
            announceInput (deviceNumber, std::chrono::milliseconds (0));

        return;
    }

    // A delayed report exists only as a delivery until it is due, so without a running poster or a
    // window it is dropped whole, unlike an immediate one.
    if (! canPost())
        return;

    poster.schedule (delay, [this, deviceNumber, report]
    {
        // Runs on the poster's thread when due. A device unplugged by then gets nothing, and post
        // is called directly because this is already the thread that messages come from.
        if (pushInput (deviceNumber, report))
            post (Notice::input, 0, deviceNumber);
    });
}

void SimulatedLibrary::appendToRecordFile (const WrittenReport& record)
{
    if (recordFile == nullptr)
        return;

    static const char digits[] = "0123456789abcdef";
    // Two digits a byte plus the newline, with no terminating zero since fwrite gets the size:
    // 0x2f becomes 2f. The whole report is written, whatever its length, so the lines are equally
    // long.
    char line[2 * HidReport::size + 1];

    for (size_t i = 0; i < record.bytes.size(); ++i)
    {
        line[2 * i]     = digits[record.bytes[i] >> 4];
        line[2 * i + 1] = digits[record.bytes[i] & 0x0f];
    }

    line[sizeof (line) - 1] = '\n';

    // Flushed line by line, so a reader sees every report written so far even if the program dies.
    std::fwrite (line, 1, sizeof (line), recordFile.get());
    std::fflush (recordFile.get());
}

bool SimulatedLibrary::applyScenarioLine (const std::string& keyword, const std::vector<std::string>& words, const std::string& rest)
{
    if (keyword == "device")
    {
        if (words.size() != 2)
            return false;

        const auto number = toInt (words[0]);
        const auto typeCode = toInt (words[1]);

        if (! number.has_value() || ! typeCode.has_value())
            return false;

        addDeviceLocked (*number, *typeCode);
        return true;
    }

    if (keyword == "firmware-version")
    {
        // parseNumber rather than toInt, as a version may use all 32 bits: 0xffffffff is taken
        // though it doesn't fit in an int.
        const auto value = words.size() == 1 ? ScenarioFile::parseNumber (words[0]) : std::nullopt;

        if (! value.has_value() || *value < 0 || *value > (std::int64_t) std::numeric_limits<std::uint32_t>::max())
            return false;

        firmwareVersion = (unsigned int) *value;
        return true;
    }

    // A device plugged in, or one unplugged, that many ms after HID_Start: "arrive-after-ms 1500
    // 1 0x25", "remove-after-ms 800 1".
    if (keyword == "arrive-after-ms" || keyword == "remove-after-ms")
    {
        const auto arrival = keyword == "arrive-after-ms";

        if (words.size() != (arrival ? 3u : 2u))
            return false;

        const auto delay = toInt (words[0]);
        const auto number = toInt (words[1]);
        const auto typeCode = arrival ? toInt (words[2]) : std::optional<int> (0);

        if (! delay.has_value() || *delay < 0 || *delay > maxEventDelayMs || ! number.has_value() || ! typeCode.has_value())
            return false;

        timedEvents.push_back ({ arrival, *number, *typeCode, std::chrono::milliseconds (*delay) });
        return true;
    }

    // "commands" reads better beside the device model's settings; both name the same record.
    if (keyword == "record" || keyword == "commands")
    {
        if (rest.empty())
            return false;

        // Appends to a file already there. A failed open leaves no record file at all, as reset
        // has closed the earlier one.
        recordFile.reset (std::fopen (rest.c_str(), "ab"));
        return recordFile != nullptr;
    }

    return false;
}

//==============================================================================
bool SimulatedLibrary::canPost()
{
    if (! poster.isRunning())
        return false;

    const std::lock_guard<std::mutex> guard (windowLock);
    return window != nullptr;
}

void SimulatedLibrary::notify (Notice notice, UINT rawMessage, int wParam)
{
    if (canPost())
        poster.schedule (std::chrono::milliseconds (0), [this, notice, rawMessage, wParam] { post (notice, rawMessage, wParam); });
}

void SimulatedLibrary::post (Notice notice, UINT rawMessage, int wParam)
{
    const std::lock_guard<std::mutex> guard (windowLock);

    if (window == nullptr)
        return;

    const auto message = notice == Notice::input   ? inputMessage
                       : notice == Notice::arrival ? arrivalMessage
                       : notice == Notice::removal ? removalMessage
                                                   : rawMessage;

    if (notice == Notice::input)
        lastPostedAt = clockNow();

    // As on Windows, where a negative int handed over as WPARAM is sign-extended.
    PostMessageA (window, message, (WPARAM) (std::intptr_t) wParam, 0);
    ++posted;
}
