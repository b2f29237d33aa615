#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainWindow;

#if JUCE_WINDOWS
 class SessionEndWindow;
#else
 namespace instance_lock { class Lock; }
 class QuitSignals;
#endif

//==============================================================================
// The one application object. A second copy of the program hands over to the first and ends.
class Application final : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // A quit the system asks for (and may be refused) is refused while the transfer runs.
    void systemRequestedQuit() override;

    // A quit that cannot be refused (a signal, the end of the session): the worker stops after the
    // exchange it is in, nothing more goes to the device, and the program ends with `exitCode`.
    void endAtOnce (int exitCode);

private:
    std::unique_ptr<MainWindow> mainWindow;

   #if JUCE_WINDOWS
    std::unique_ptr<SessionEndWindow> sessionEndWindow;
   #else
    bool takeInstanceLock();
    void endBySignal (int signal);

    std::unique_ptr<instance_lock::Lock> instanceLock;
    std::unique_ptr<QuitSignals> quitSignals;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
