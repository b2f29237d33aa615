#pragma once

#include "platform/WinApi.h"
#include "simulator/HidReport.h"
#include "simulator/KeldarBrimoModel.h"
#include "simulator/MessagePoster.h"
#include "simulator/ReplyScriptModel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The simulated device library behind the exported HID_ and SIM_ functions: the devices present,
// their pending input reports, the reports written, the call counts, the registered window and
// the thread that posts its messages. What a device does with a written report is left to its
// DeviceModel: the KELDAR BRIMO's, or a reply script while one is set.
//
// Every operation may be called from any thread. Two locks are used and never held together:
// `lock` for the scene and the records, `windowLock` for the registered window, held while a
// message is posted so that no message leaves after HID_SetCallback has taken the window away.
class SimulatedLibrary final
{
public:
    // The library functions, for counting their calls.
    enum class Function
    {
        initialize, finalize, start, stop, setCallback, enumHidNo,
        getDeviceType, getFirmwareVersion, input, write,
        numFunctions
    };

    static constexpr int maxDevices = 128;
    static constexpr int maxEventDelayMs = 600000;

    static SimulatedLibrary& getInstance();

    SimulatedLibrary();
    ~SimulatedLibrary();

    //==============================================================================
    // The library functions (HID_...). Each counts its own call.
    void initialise();
    void finalise();
    void start();
    void stop();
    void setCallback (HWND window, UINT inputMessage, UINT arrivalMessage, UINT removalMessage);
    int enumerateDevices (int* numbers);
    int getDeviceType (int deviceNumber);
    bool getFirmwareVersion (unsigned char* buffer);
    bool readInput (int deviceNumber, unsigned char* buffer, int* length);
    bool writeReport (int deviceNumber, const unsigned char* data, int length);

    //==============================================================================
    // The control functions (SIM_...).
    void reset();
    void addDevice (int deviceNumber, int typeCode);
    void arriveDevice (int deviceNumber, int typeCode);
    void removeDevice (int deviceNumber);
    void setFirmwareVersion (unsigned int version);
    void postMessage (UINT message, int wParam);
    void queueInput (int deviceNumber, const unsigned char* bytes, int length, int claimedLength);
    bool waitPosted (int timeoutMs);
    void holdMessages (bool shouldHold);
    void setClock (long long (*nowUs)())    { poster.setTimeSource (nowUs); }
    void clockAdvanced()                    { poster.clockAdvanced(); }
    long long nextDue() const               { return poster.nextDue(); }
    long long postedCount() const           { return posted.load(); }
    int getCallCount (const char* functionName);
    int getWrittenCount();
    int getWritten (int index, unsigned char* out, int* deviceNumber);

    // When the index-th written report reached the library, and how long before that the last
    // input report since the previous write became readable, was announced and was taken, all in
    // nanoseconds of the library's own monotonic clock (see SIM_GetWriteTiming); false for a bad
    // index.
    struct WriteTiming
    {
        std::int64_t writtenAt = 0;   // since SIM_Reset
        std::int64_t sinceReadable = -1, sincePosted = -1, sinceTaken = -1;   // -1: none in between
    };

    bool getWriteTiming (int index, WriteTiming& timing);

    // Scripted replies instead of the KELDAR BRIMO's (see ReplyScriptModel) until SIM_Reset or a
    // null script.
    void setReplyScript (const unsigned char* bytes, int length);
    int getScriptRepliesLeft();

    // Applies the scene of a scenario file (see ScenarioFile) on top of the scene already set;
    // returns how many lines were taken. initialise does this for DIZEZUVERUDODO_SCENARIO, each time.
    int loadScenario (const std::string& path);

    // The device model's own controls and records (SIM_SetFault and the like), reached under the
    // library's lock like every other call into the model.
    template <typename Use>
    auto withModel (Use&& use)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return use (model);
    }

private:
    //==============================================================================
    struct Device
    {
        int number = 0;
        int typeCode = 0;
        std::deque<HidReport> pendingInput;
    };

    struct WrittenReport
    {
        std::array<unsigned char, HidReport::size> bytes {};
        int deviceNumber = 0;
        int length = 0;
        WriteTiming timing;
    };

    using Clock = std::chrono::steady_clock;

    // Nanoseconds since SIM_Reset on the library's clock.
    std::int64_t clockNow() const;

    // An arrival or removal the scene asks for at a time after HID_Start.
    struct TimedDeviceEvent
    {
        bool arrival = false;
        int deviceNumber = 0, typeCode = 0;
        std::chrono::milliseconds delay { 0 };
    };

    // A message in terms of the registered numbers, looked up when it is posted.
    enum class Notice { input, arrival, removal, raw };

    struct FileCloser
    {
        void operator() (std::FILE* file) const    { std::fclose (file); }
    };

    void countCall (Function function);
    Device* findDevice (int deviceNumber);
    void addDeviceLocked (int deviceNumber, int typeCode);
    bool pushInput (int deviceNumber, const HidReport& report);
    void appendToRecordFile (const WrittenReport& written);
    bool applyScenarioLine (const std::string& keyword, const std::vector<std::string>& words, const std::string& rest);

    // notify and deliverInput hand the message to the posting thread, which calls post; nothing is
    // handed over while the library is stopped or no window is registered, and post checks the
    // window again, since it may have been withdrawn in between.
    void notify (Notice notice, UINT rawMessage, int wParam);
    void deliverInput (int deviceNumber, const HidReport& report, std::chrono::milliseconds delay);
    void announceInput (int deviceNumber, std::chrono::milliseconds noticeDelay);
    void post (Notice notice, UINT rawMessage, int wParam);
    bool canPost();

    //==============================================================================
    std::mutex lock;
    std::vector<Device> devices;
    unsigned int firmwareVersion = 0;
    std::vector<WrittenReport> written;
    std::array<int, (size_t) Function::numFunctions> callCounts {};
    std::unique_ptr<std::FILE, FileCloser> recordFile;
    KeldarBrimoModel model;
    ReplyScriptModel scriptModel;
    bool scripted = false;
    std::vector<TimedDeviceEvent> timedEvents;

    // The exchange clock: when the latest input report became readable, had its message posted and
    // was taken, for the next write to reckon from. Three atomic stores on the way of every reply
    // and a clock reading each: cheap enough not to change what they measure. Posting stamps its
    // time without `lock`, which it must not take.
    std::atomic<Clock::rep> epoch { Clock::now().time_since_epoch().count() };
    std::atomic<std::int64_t> lastReadableAt { -1 }, lastPostedAt { -1 }, lastTakenAt { -1 };
    std::atomic<long long> posted { 0 };
    std::int64_t lastWrittenAt = -1;

    std::mutex windowLock;
    HWND window = nullptr;
    UINT inputMessage = 0, arrivalMessage = 0, removalMessage = 0;

    // Last, so that its thread is ended before anything it delivers to is destroyed.
    MessagePoster poster;

    SimulatedLibrary (const SimulatedLibrary&) = delete;
    SimulatedLibrary& operator= (const SimulatedLibrary&) = delete;
};
