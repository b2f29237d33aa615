#include "app/Application.h"
#include "app/MainWindow.h"
#include "platform/WinApi.h"

#include <cstdio>

#if JUCE_WINDOWS
 #include "app/SessionEndWindow.h"
#else
 #include "platform/InstanceLock.h"
 #include "platform/QuitSignals.h"
 #include <cstring>
 #include <csignal>
#endif

Application::Application() = default;

Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    // Also the key of the single-instance lock.
    return UPDATER_PRODUCT_NAME;
}

const juce::String Application::getApplicationVersion()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

bool Application::moreThanOneInstanceAllowed()
{
    // Lets the running copy come to the front when a second copy hands over to it.
    AllowSetForegroundWindow (ASFW_ANY);

   #if JUCE_WINDOWS
    return false;
   #else
    // Off Windows the framework's lock is one file for the whole machine; the program takes a
    // lock of the user's own instead (initialise).
    return true;
   #endif
}

void Application::initialise (const juce::String&)
{
    // Without a display (none named, or a server that refused the connection) the toolkit has no
    // screen to place the window on and would go on without one, or fail placing it: say so and
    // end instead of leaving a program nobody can see or close.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "%s: no display to open the window on\n", UPDATER_PRODUCT_NAME);
        setApplicationReturnValue (1);
        quit();
        return;
    }

   #if ! JUCE_WINDOWS
    if (! takeInstanceLock())
    {
        setApplicationReturnValue (1);
        quit();
        return;
    }

    quitSignals = std::make_unique<QuitSignals> ([this] (int signal) { endBySignal (signal); });
   #else
    // The session ends whether the program agrees or not: an update under way is left after the
    // exchange in flight, rather than wherever the process happens to be ended.
    sessionEndWindow = std::make_unique<SessionEndWindow> ([this]
    {
        const auto interrupted = mainWindow != nullptr && mainWindow->isTransferUnderWay();
        endAtOnce (interrupted ? 1 : 0);
    });
   #endif

    mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    // A second copy ends before initialise has run: there is nothing to delete then. The window's
    // going stops the worker first, whichever way the program ends.
    mainWindow.reset();

   #if JUCE_WINDOWS
    sessionEndWindow.reset();
   #else
    quitSignals.reset();
    instanceLock.reset();
   #endif
}

void Application::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr && mainWindow->isVisible())
        mainWindow->toFront (true);
}

void Application::systemRequestedQuit()
{
    // Leaving half-way through the transfer leaves the device without usable firmware. The update
    // goes on; the program's own ways out (Close, OK on the Complete screen) stop the worker
    // before they ask, so they are never refused.
    if (mainWindow != nullptr && mainWindow->isTransferUnderWay())
        return;

    quit();
}

void Application::endAtOnce (int exitCode)
{
    if (mainWindow != nullptr)
        mainWindow->stopWorker();

    setApplicationReturnValue (exitCode);
    quit();
}

//==============================================================================
#if ! JUCE_WINDOWS
bool Application::takeInstanceLock()
{
    const auto name = getApplicationName().toStdString();
    const auto folder = instance_lock::folderForThisUser (name);

    if (folder.path.empty())
    {
        std::fprintf (stderr, "%s: not started, the single-instance lock cannot be taken safely: %s\n",
                      name.c_str(), folder.problem.c_str());
        return false;
    }

    instanceLock = std::make_unique<instance_lock::Lock> (folder.path, name);

    if (instanceLock->outcome() == instance_lock::Lock::Outcome::acquired)
        return true;

    std::fprintf (stderr, "%s\n", instance_lock::message (name, *instanceLock).c_str());
    instanceLock.reset();
    return false;
}

void Application::endBySignal (int signal)
{
    if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        return;

    // Said only when it matters: the device was being rewritten and is left half-way.
    if (mainWindow != nullptr && mainWindow->isTransferUnderWay())
        std::fprintf (stderr, "%s: ended by %s during the update; the device's firmware is incomplete, "
                              "run the updater again to finish it.\n",
                      getApplicationName().toRawUTF8(), signal == SIGINT ? "SIGINT" : "SIGTERM");

    // As a shell reports a program ended by the signal itself.
    endAtOnce (128 + signal);
}
#endif
