#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "screen/MainComponent.h"
#include "tests/support/UpdateDriver.h"
#include "simulator/builders/ImageBuilder.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

//==============================================================================
// The real main component, driven as a person drives it, against the simulated device.
//
// The scene is set by the update driver: the component lives inside a parent of the driver's,
// which stands for the main window (its name is the window title the screen sets); the image is
// written by the builder into a temporary folder of the driver's own, where the component looks
// instead of beside the program. The quit request that would end the application is only counted.
//
// Clicks are posted, as a real click is; every helper that acts waits until the message loop has
// handled what it posted before it returns, so a test reads the screen the click left.
class UpdaterHarness final
{
public:
    static constexpr int deviceNumber = 1;
    static constexpr int supportedDeviceType = UpdateDriver::supportedDeviceType;
    static constexpr int width = UpdateDriver::width;
    static constexpr int height = UpdateDriver::height;

    // The title the parent has before the first refresh, as the real window has its own.
    static constexpr const char* constructionTitle = UpdateDriver::constructionTitle;

    // What the program finds when it starts: the driver's scene. The defaults are the everyday
    // case: the device attached as number 1, holding version 1.02 (the simulator's default), and a
    // good image of version 1.10 under the name kldbr1__v001.bin; the image's stamp differs from
    // the device's, so every section is written.
    using Scene = UpdateDriver::Options;

    UpdaterHarness();
    explicit UpdaterHarness (const Scene& scene);
    ~UpdaterHarness();

    //==============================================================================
    MainComponent& component() noexcept         { return driver.component(); }
    juce::Component& window() noexcept          { return driver.window(); }
    juce::File imageFile() const                { return driver.imageFile(); }
    UpdateDriver& updateDriver() noexcept       { return driver; }

    //==============================================================================
    // Clicks a button as a person would: only a visible one (false, with nothing clicked, for a
    // hidden one). Returns once the click has been handled.
    bool clickOk()        { return click ("OK"); }
    bool clickCancel()    { return click ("Cancel"); }
    bool click (const juce::String& buttonName);

    // Runs the message loop until everything posted to it so far has been handled.
    void flush();

    // Waits until the simulator has posted all it has to, then until the program has handled it.
    void settleDevice();

    // Runs the message loop until the state meets the condition and the screen shows it: a
    // refresh has run since the state got there (a worker that goes on refreshes on every pass;
    // one that ends requests a last refresh before it does). False on time-out.
    bool awaitScreen (const std::function<bool (int)>& stateCondition, int timeoutMs = 20000);
    bool awaitScreen (int state, int timeoutMs = 20000);

    //==============================================================================
    struct ButtonView
    {
        bool visible = false;
        juce::String caption;
        juce::Rectangle<int> bounds;
    };

    int state() const                   { return driver.state(); }
    juce::String messageText() const    { return mainComponent().getMessageText(); }
    juce::String title() const          { return parent().getName(); }
    ButtonView button (const juce::String& name) const;
    bool languageBoxVisible() const;
    bool progressBarVisible() const;
    juce::Colour progressBarBackground() const;
    int quitRequests() const noexcept   { return driver.quitRequests(); }

    juce::Component* findChild (const juce::String& name) const;
    juce::ProgressBar* findProgressBar() const;

    // The component as it paints itself, at its own size.
    juce::Image snapshot();

    //==============================================================================
    // Keyboard focus needs the window on the desktop; off Windows that needs an X display. True
    // when there is one. Also makes windows safe in a test program: a JUCE application forgives
    // the harmless X errors of a desktop without a window manager, a test program would end on
    // the first, so a forgiving handler goes in here (for the rest of the process).
    static bool prepareDesktop();

    // Puts the window on the desktop, shown and in front, and waits until it holds the keyboard
    // focus itself (false if it never does). The component takes its focus rules from paint:
    // snapshot() paints it at once, without waiting for the platform's own repaint.
    bool showOnDesktop();

    // The name of the child of the component that holds the keyboard focus; empty for none.
    juce::String focusedChild() const;

private:
    MainComponent& mainComponent() const        { return driver.component(); }
    juce::Component& parent() const             { return driver.window(); }

    UpdateDriver driver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdaterHarness)
};
