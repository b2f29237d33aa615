#include "tests/benchmark/ExchangeRun.h"
#include "tests/benchmark/ExchangeLatency.h"
#include "simulator/builders/ImageBuilder.h"

#include "app/MainWindow.h"
#include "device/HidLibrary.h"
#include "engine/CommandReport.h"
#include "engine/UpdateState.h"
#include "screen/MainComponent.h"
#include "simulator/SimulatorControl.h"
#include "tests/support/MessagePump.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
    constexpr int deviceNumber = 3;
    constexpr int deviceType = 0x25;
    constexpr juce::uint32 imageStamp = 0x20251231;
    constexpr juce::uint32 deviceStamp = 0x20240315;   // differs from the image's: all 16 blocks go
    constexpr int blocksPerUpdate = 16;
    const char* const imageName = "kldbr1__v110.bin";

    //==============================================================================
    // The program's message loop, blocked until a message comes, woken only seldom by a timer of
    // its own (before Start, after the end), so as not to disturb what is timed: during the
    // transfer every reply is a message, and the loop is woken by them anyway.
    constexpr int loopWakeIntervalMs = 20;

    bool runLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return testing_support::pumpUntil (condition, timeoutMs, loopWakeIntervalMs);
    }

    // The simulator keeps every report written to it; grown once beyond what an update writes, so
    // that its record never moves in memory in the middle of an exchange that is being timed.
    void growSimulatorRecord()
    {
        SIM_Reset();
        SIM_AddDevice (deviceNumber, deviceType);

        unsigned char finish[Protocol::reportSize] = {};
        beginCommand (finish, TargetDevice, CmdFinish);

        for (int i = 0; i < 32768; ++i)
            HID_Write (deviceNumber, finish, Protocol::reportSize);

        SIM_Reset();
    }

    juce::Button* findButton (juce::Component& component, const juce::String& name)
    {
        for (auto* child : component.getChildren())
            if (child->getName() == name)
                return dynamic_cast<juce::Button*> (child);

        return nullptr;
    }

    // One full update through the program's own window, shown on the desktop, driven as a person
    // would: OK on the first screen, Start (OK) once the device's version is shown, OK at the end.
    ExchangeLatency::Update runUpdater (const juce::File& folder, bool hidden)
    {
        SIM_Reset();
        SIM_AddDevice (deviceNumber, deviceType);
        SIM_SetDeviceVersion (reinterpret_cast<const unsigned char*> ("1.02"), deviceStamp);
        SIM_SetReplyLatency (0);

        ExchangeLatency::Update update;
        auto window = std::make_unique<MainWindow>();

        // Hidden, the component does all it does but paint: what the painting costs shows.
        if (hidden)
            window->setVisible (false);

        auto* component = dynamic_cast<MainComponent*> (window->getContentComponent());
        auto* ok = component != nullptr ? findButton (*component, "OK") : nullptr;

        if (ok == nullptr)
        {
            update.failure = "no main component with an OK button";
            return update;
        }

        component->setImageFolder (folder);
        bool quitRequested = false;
        component->onQuitRequested = [&quitRequested] { quitRequested = true; };

        const auto state = [component] { return component->getUpdateState(); };
        const auto isFinal = [&state] { return state() == Complete || isResultCode (state()); };

        // Shown and painted once before anything starts, as a user would see it.
        runLoopUntil ([] { return false; }, 300);

        component->buttonClicked (ok);
        // Start takes a press only once the screen offers it (it holds presses for a moment after
        // Ready appears); pressed sooner, the press is dropped and the run would wait for ever.
        runLoopUntil ([&] { return component->isStartOffered() || isFinal(); }, 30000);

        if (component->isStartOffered())
        {
            component->buttonClicked (ok);
            runLoopUntil (isFinal, 30 * 60 * 1000);
            runLoopUntil ([component] { return ! component->isThreadRunning(); }, 10000);
        }

        update = ExchangeLatency::readUpdate();

        if (state() != Complete)
            update.failure = "ended in state 0x" + juce::String::toHexString (state()).toStdString();
        else if (SIM_BlocksWritten() != blocksPerUpdate)
            update.failure = std::to_string (SIM_BlocksWritten()) + " blocks written, not " + std::to_string (blocksPerUpdate);
        else if (SIM_ProtocolViolations() != 0)
            update.failure = std::to_string (SIM_ProtocolViolations()) + " protocol violations";

        component->buttonClicked (ok);
        runLoopUntil ([&quitRequested] { return quitRequested; }, 10000);
        window.reset();
        return update;
    }

    //==============================================================================
    struct PeerRun
    {
        juce::String failure;
        double prepareToFinishMs = 0.0;
        juce::String digest;
        juce::StringArray lines;   // its "exchange" lines
    };

    PeerRun runPeer (const juce::File& peer, const juce::File& image)
    {
        PeerRun run;
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { peer.getFullPathName(), image.getFullPathName() }))
        {
            run.failure = "could not start " + peer.getFullPathName();
            return run;
        }

        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);

        for (auto line : juce::StringArray::fromLines (output))
        {
            line = line.trimEnd();
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});

            if (fields.size() != 3 || fields[0] != "exchange")
                continue;

            run.lines.add (line);

            if (fields[1] == "prepare to finish median ms")
                run.prepareToFinishMs = fields[2].getDoubleValue();
            else if (fields[1] == "command digest")
                run.digest = fields[2];
        }

        if (process.getExitCode() != 0 || run.prepareToFinishMs <= 0.0)
            run.failure = "the peer failed: " + output.trim().fromLastOccurrenceOf ("\n", false, false);

        return run;
    }

    double medianOf (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    int argumentValue (const juce::StringArray& args, const juce::String& name, int fallback)
    {
        const auto index = args.indexOf (name);
        return index >= 0 && index + 1 < args.size() ? juce::jlimit (1, 100, args[index + 1].getIntValue()) : fallback;
    }

    juce::String argumentText (const juce::StringArray& args, const juce::String& name)
    {
        const auto index = args.indexOf (name);
        return index >= 0 && index + 1 < args.size() ? args[index + 1] : juce::String();
    }
}

//==============================================================================
int runExchangeRuns (const juce::StringArray& args)
{
    const auto runs = argumentValue (args, "--runs", 3);
    const auto peerPath = argumentText (args, "--peer");
    const auto peer = peerPath.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (peerPath) : juce::File();
    const auto folderPath = argumentText (args, "--folder");
    const auto hidden = args.contains ("--hidden");

    growSimulatorRecord();

    juce::ScopedJuceInitialiser_GUI juceGui;
    auto allRan = true;

    {
        const auto folder = folderPath.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (folderPath)
                                                    : juce::File::createTempFile ("exchange-run");
        folder.createDirectory();
        const auto image = folder.getChildFile (imageName);
        ImageBuilder().withSeed (11).withVersionText ("1.10").withStamp (imageStamp).writeTo (image);

        std::vector<ExchangeLatency::Update> updates;
        std::vector<PeerRun> peerRuns;

        // Updater and peer in turn, so that both meet the same load of the machine.
        for (int i = 0; i < runs && allRan; ++i)
        {
            updates.push_back (runUpdater (folder, hidden));
            const auto& update = updates.back();

            std::cout << "updater in its window" << (hidden ? " (hidden)" : "") << ", update " << (i + 1) << ": ";

            if (! update.failure.empty())
            {
                std::cout << "FAILED: " << update.failure << std::endl;
                allRan = false;
                break;
            }

            std::cout << "Prepare to Finish " << juce::String (update.prepareToFinishMs, 1) << " ms" << std::endl;

            if (peer != juce::File())
            {
                peerRuns.push_back (runPeer (peer, image));
                const auto& run = peerRuns.back();

                if (run.failure.isNotEmpty())
                {
                    std::cout << "plain peer, update " << (i + 1) << ": FAILED: " << run.failure << std::endl;
                    allRan = false;
                    break;
                }

                std::cout << "plain peer, update " << (i + 1) << ": Prepare to Finish " << juce::String (run.prepareToFinishMs, 1)
                          << " ms (updater / peer " << juce::String (update.prepareToFinishMs / run.prepareToFinishMs, 3) << ")"
                          << std::endl;
            }
        }

        if (allRan)
        {
            std::cout << "\n" << ExchangeLatency::describe (updates, "updater");

            if (! peerRuns.empty())
            {
                std::vector<double> peerTimes, updaterTimes, ratios;

                for (size_t i = 0; i < peerRuns.size(); ++i)
                {
                    peerTimes.push_back (peerRuns[i].prepareToFinishMs);
                    updaterTimes.push_back (updates[i].prepareToFinishMs);
                    ratios.push_back (updates[i].prepareToFinishMs / peerRuns[i].prepareToFinishMs);
                }

                const auto sameCommands = std::all_of (peerRuns.begin(), peerRuns.end(), [&updates] (const PeerRun& r)
                {
                    return r.digest == juce::String (ExchangeLatency::hexDigest (updates.front().digest));
                });

                // The first peer run's own figures, then the comparison.
                for (const auto& line : peerRuns.front().lines)
                    std::cout << "peer\t" << line.fromFirstOccurrenceOf ("\t", false, false) << "\n";

                std::cout << "compare\tupdater, Prepare to Finish, median ms\t" << juce::String (medianOf (updaterTimes), 1) << "\n"
                          << "compare\tplain peer, Prepare to Finish, median ms\t" << juce::String (medianOf (peerTimes), 1) << "\n"
                          << "compare\tupdater / peer, median of the pairs\t" << juce::String (medianOf (ratios), 3) << "\n"
                          << "compare\tpairs\t" << (int) ratios.size() << "\n"
                          << "compare\tsame commands, byte for byte\t" << (sameCommands ? "yes" : "NO") << "\n";

                allRan = sameCommands;
            }
        }

        if (folderPath.isEmpty())
            folder.deleteRecursively();
    }

    juce::DeletedAtShutdown::deleteAll();
    return allRan ? 0 : 1;
}
