#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "screen/MainComponent.h"
#include "simulator/builders/ImageBuilder.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

//==============================================================================
// One update through the real main component against the simulated device, driven as a person
// drives it: OK on the first screen, Start once the device's version is shown, then the wait for
// the end. The engine tests, the soak, the screen harness and the benchmark all set the scene
// and run the update through this one class, so that they meet the program in the same way.
//
// Construction sets the scene: the simulator is reset and given the device and its behaviour, the
// image is written (or an existing folder is used), and the component is made inside a parent of
// the window's size. Destruction ends the component (which stops a worker still running) and
// resets the simulator again.
//
// Nothing here asserts: what went wrong is reported in the outcome, so that a GoogleTest program,
// a fuzzer that aborts and a benchmark that prints can each judge it in their own way.
class UpdateDriver final
{
public:
    static constexpr int supportedDeviceType = Protocol::supportedDeviceType;
    static constexpr int width = 456;
    static constexpr int height = 154;

    // The parent's name before the first refresh, as the real window has a title of its own.
    static constexpr const char* constructionTitle = "KELDAR BRIMO update program";

    // What a wait is for; a pump may wait differently in each (the benchmark wakes only for
    // messages while it times the transfer).
    enum class Phase
    {
        opening,    // from OK to the end of the opening queries
        transfer,   // from Start until the update has ended
        closing     // until the worker has ended after that
    };

    // Runs the message loop until the condition holds or the time-out passes; true when it held.
    using Pump = std::function<bool (Phase, const std::function<bool()>& condition, int timeoutMs)>;

    struct Fault
    {
        int commandCode = 0;
        int occurrence = 0;     // from 1; 0 for every one
        int kind = 0;           // SIM_FAULT_...
        int value = 0;
    };

    struct Options
    {
        // The device: present or not, under which number, and how it answers.
        int deviceNumber = 1;
        bool devicePresent = true;
        std::array<juce::uint8, 4> deviceVersionBytes { '1', '.', '0', '2' };   // the simulator's defaults
        juce::uint32 deviceStamp = 0x20240315;
        int replyLatencyMs = 0;
        int blockBusyReplies = 0;
        int completionNotYetReplies = 0;
        std::vector<Fault> faults;

        // A device that only plays these replies back (see SIM_SetReplyScript); none for the
        // simulated KELDAR BRIMO. An empty script refuses everything.
        std::optional<std::vector<juce::uint8>> replyScript;

        // The image, written into a temporary folder of the driver's own under that name; or, when
        // imageFolder is set, that folder as it is (nothing is written into it).
        std::optional<ImageBuilder> image = ImageBuilder();
        juce::String imageFileName = "kldbr1__v001.bin";
        juce::File imageFolder;

        // The longest waits: OK to the end of the opening queries, Start to the end of the update,
        // and the end of the update to the end of the worker.
        int queriesTimeoutMs = 60000;
        int transferTimeoutMs = 120000;
        int workerEndTimeoutMs = 20000;

        // How long Start waits on a new Ready screen before it takes a press. The program's own
        // wait (a second) only slows down tests that are not about it.
        int startHoldMs = 0;

        // Empty: the test support's pump, woken every few milliseconds.
        Pump pump;

        // Called as the driver ends, once the component has gone and before the simulator is
        // reset: what the program left with the device can still be read then.
        std::function<void()> afterComponentGone;
    };

    // Called at the moments of the update that a caller may want to look at or time. Each runs on
    // the message thread, and the driver acts right after it returns.
    struct Hooks
    {
        std::function<void()> beforeOk;     // the first screen, right before OK
        std::function<void()> beforeStart;  // the Ready screen, right before Start
        std::function<void()> atEnd;        // as soon as the update has ended, before the worker has
    };

    struct Outcome
    {
        bool okPressed = false;         // the first screen had its OK button
        int afterQueries = Idle;        // Ready, or the result code the opening ended with
        bool startPressed = false;
        int state = Idle;               // at the end of the run
    };

    UpdateDriver();
    explicit UpdateDriver (const Options& options);
    ~UpdateDriver();

    //==============================================================================
    // The component and its parent; a const driver still lets them be used, as a pointer would.
    MainComponent& component() const noexcept   { return *mainComponent; }
    juce::Component& window() const noexcept    { return *parent; }
    const Options& options() const noexcept     { return settings; }

    juce::File imageFolder() const              { return folder; }
    juce::File imageFile() const                { return folder.getChildFile (settings.imageFileName); }
    bool imageWritten() const noexcept          { return imageWasWritten; }

    // The image's bytes as the builder makes them (built on the first call); empty without one.
    const juce::MemoryBlock& imageBytes() const;
    juce::MemoryBlock imageBytes (int offset, int length) const;

    //==============================================================================
    // The whole update: OK, the opening queries, Start when they ended in Ready, the transfer and
    // the end of the worker.
    Outcome runToEnd (const Hooks& hooks = {});

    // The steps it is made of, for tests that act in between. press() calls the button's handler
    // at once, whether or not the screen shows the button yet; false when there is no such button.
    bool press (const juce::String& buttonName);
    bool pressOk()                              { return press ("OK"); }

    // OK to the end of the opening queries: Ready, or a result code with the worker ended.
    int awaitQueries();

    // Until the state is `wanted`, or a result code with the worker ended.
    int runUntil (int wanted, int timeoutMs);

    // The pump the driver waits with, for the caller's own waits.
    bool pumpUntil (Phase phase, const std::function<bool()>& condition, int timeoutMs);

    //==============================================================================
    int state() const                           { return mainComponent->getUpdateState(); }
    bool workerRunning() const                  { return mainComponent->isThreadRunning(); }
    bool workerEndedByItself() const            { return ! workerRunning() && mainComponent->threadShouldExit(); }
    int quitRequests() const noexcept           { return quitCount; }

    juce::Component* findChild (const juce::String& name) const;

    static bool isFinal (int state) noexcept    { return state == Complete || isResultCode (state); }

    //==============================================================================
    // What the simulated device received and holds.
    using Report = std::array<juce::uint8, 64>;

    // Every report written with this command code in byte 1 (any code for -1), in order.
    static std::vector<Report> written (int commandCode = -1);
    static std::optional<Report> lastWritten();
    static juce::MemoryBlock flash (int address, int length);

private:
    Options settings;
    juce::File folder;
    bool ownsFolder = false;
    bool imageWasWritten = false;
    mutable std::optional<juce::MemoryBlock> builtImage;

    std::unique_ptr<juce::Component> parent;
    std::unique_ptr<MainComponent> mainComponent;
    int quitCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateDriver)
};
