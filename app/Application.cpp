#include "Application.h"
#include "MainWindow.h"
#include "../platform/WinApi.h"

Application::Application() = default;

Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    // Also the key of the single-instance lock.
    return UPDATER_PRODUCT_NAME;
}

const juce::String Application::getApplicationVersion()
{
    return "1.0.0";
}

bool Application::moreThanOneInstanceAllowed()
{
    // Lets the running copy come to the front when a second copy hands over to it.
    AllowSetForegroundWindow (ASFW_ANY);
    return false;
}

void Application::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    // A second copy ends before initialise has run: there is nothing to delete then.
    mainWindow.reset();
}

void Application::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr && mainWindow->isVisible())
        mainWindow->toFront (true);
}
