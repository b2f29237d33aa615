#include "tests/support/UpdateDriver.h"
#include "tests/support/MessagePump.h"
#include "simulator/SimulatorControl.h"

//==============================================================================
UpdateDriver::UpdateDriver()
    : UpdateDriver (Options())
{
}

UpdateDriver::UpdateDriver (const Options& options)
    : settings (options)
{
    SIM_Reset();
    SIM_SetDeviceVersion (settings.deviceVersionBytes.data(), settings.deviceStamp);

    if (settings.devicePresent)
        SIM_AddDevice (settings.deviceNumber, supportedDeviceType);

    // Only what differs from the simulator's defaults is set, so that a driver that asks for
    // nothing leaves the device exactly as SIM_Reset made it.
    if (settings.replyLatencyMs != 0)
        SIM_SetReplyLatency (settings.replyLatencyMs);

    if (settings.blockBusyReplies != 0 || settings.completionNotYetReplies != 0)
        SIM_SetBusyPolls (settings.blockBusyReplies, settings.completionNotYetReplies);

    for (const auto& fault : settings.faults)
        SIM_SetFault (fault.commandCode, fault.occurrence, fault.kind, fault.value);

    if (settings.replyScript.has_value())
    {
        // An empty script is still a script (everything refused); only a null one means none.
        const juce::uint8 noReplies = 0;
        const auto& script = *settings.replyScript;
        SIM_SetReplyScript (script.empty() ? &noReplies : script.data(), (int) script.size());
    }

    if (settings.imageFolder != juce::File())
    {
        folder = settings.imageFolder;
    }
    else
    {
        // A name no other process can pick: test programs of several builds run side by side, and
        // a name that is only free at the moment of asking let two of them share one folder and
        // load each other's image.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("updater-driver-" + juce::Uuid().toString(), {}, false);
        ownsFolder = folder.createDirectory().wasOk();

        if (settings.image.has_value())
            imageWasWritten = settings.image->writeTo (imageFile());
    }

    // A top-level window wants the keyboard focus itself, so that gaining the focus leaves it
    // with the window rather than with the first button in the focus order; so does this one.
    parent = std::make_unique<juce::Component> (constructionTitle);
    parent->setWantsKeyboardFocus (true);
    mainComponent = std::make_unique<MainComponent>();
    mainComponent->setImageFolder (folder);
    mainComponent->onQuitRequested = [this] { ++quitCount; };
    mainComponent->setStartHold (settings.startHoldMs);

    parent->setSize (width, height);
    parent->addAndMakeVisible (mainComponent.get());

    // Sizing lays the component out, and its layout begins with the first screen refresh.
    mainComponent->setSize (width, height);
}

UpdateDriver::~UpdateDriver()
{
    // The component's destructor stops a worker that is still running and closes the device link.
    mainComponent.reset();
    parent.reset();

    if (settings.afterComponentGone != nullptr)
        settings.afterComponentGone();

    SIM_Reset();

    if (ownsFolder)
        folder.deleteRecursively();
}

//==============================================================================
const juce::MemoryBlock& UpdateDriver::imageBytes() const
{
    if (! builtImage.has_value())
        builtImage = settings.image.has_value() ? settings.image->build() : juce::MemoryBlock();

    return *builtImage;
}

juce::MemoryBlock UpdateDriver::imageBytes (int offset, int length) const
{
    const auto& image = imageBytes();
    jassert (offset >= 0 && length >= 0 && (size_t) (offset + length) <= image.getSize());
    return juce::MemoryBlock (static_cast<const char*> (image.getData()) + offset, (size_t) length);
}

//==============================================================================
UpdateDriver::Outcome UpdateDriver::runToEnd (const Hooks& hooks)
{
    Outcome outcome;
    outcome.state = state();

    if (findChild ("OK") == nullptr)
        return outcome;

    if (hooks.beforeOk != nullptr)
        hooks.beforeOk();

    outcome.okPressed = press ("OK");
    outcome.afterQueries = outcome.state = awaitQueries();

    if (outcome.afterQueries != Ready)
        return outcome;

    if (hooks.beforeStart != nullptr)
        hooks.beforeStart();

    outcome.startPressed = press ("OK");

    pumpUntil (Phase::transfer, [this] { return isFinal (state()); }, settings.transferTimeoutMs);

    if (! isFinal (state()))
    {
        outcome.state = state();
        return outcome;
    }

    if (hooks.atEnd != nullptr)
        hooks.atEnd();

    // The worker may still have a command to send after the end (Finish after Complete, the rest
    // of a failed block); the update is over only once it has ended.
    pumpUntil (Phase::closing, [this] { return ! workerRunning(); }, settings.workerEndTimeoutMs);

    outcome.state = state();
    return outcome;
}

bool UpdateDriver::press (const juce::String& buttonName)
{
    auto* button = dynamic_cast<juce::Button*> (findChild (buttonName));

    if (button == nullptr)
        return false;

    // As a person sees Start only once the screen shows it, so a press waits for that screen.
    if (state() == Ready && button == findChild ("OK"))
        testing_support::pumpUntil ([this] { return mainComponent->isStartOffered(); }, settings.queriesTimeoutMs);

    mainComponent->buttonClicked (button);
    return true;
}

int UpdateDriver::awaitQueries()
{
    return runUntil (Ready, settings.queriesTimeoutMs);
}

int UpdateDriver::runUntil (int wanted, int timeoutMs)
{
    const auto phase = state() == Idle ? Phase::opening : Phase::transfer;

    pumpUntil (phase, [&]
    {
        const auto current = state();
        return current == wanted || (isResultCode (current) && ! workerRunning());
    }, timeoutMs);

    return state();
}

bool UpdateDriver::pumpUntil (Phase phase, const std::function<bool()>& condition, int timeoutMs)
{
    if (settings.pump != nullptr)
        return settings.pump (phase, condition, timeoutMs);

    return testing_support::pumpUntil (condition, timeoutMs);
}

juce::Component* UpdateDriver::findChild (const juce::String& name) const
{
    for (auto* child : mainComponent->getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

//==============================================================================
std::vector<UpdateDriver::Report> UpdateDriver::written (int commandCode)
{
    std::vector<Report> reports;

    for (int i = 0; i < SIM_WrittenCount(); ++i)
    {
        Report report {};
        int number = 0;
        SIM_GetWritten (i, report.data(), &number);

        if (commandCode < 0 || report[1] == commandCode)
            reports.push_back (report);
    }

    return reports;
}

std::optional<UpdateDriver::Report> UpdateDriver::lastWritten()
{
    const auto count = SIM_WrittenCount();

    if (count == 0)
        return std::nullopt;

    Report report {};
    int number = 0;
    SIM_GetWritten (count - 1, report.data(), &number);
    return report;
}

juce::MemoryBlock UpdateDriver::flash (int address, int length)
{
    juce::MemoryBlock bytes ((size_t) length);
    SIM_ReadFlash (address, static_cast<unsigned char*> (bytes.getData()), length);
    return bytes;
}
