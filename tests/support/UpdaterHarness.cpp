#include "tests/support/UpdaterHarness.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include "simulator/SimulatorControl.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
    constexpr int postTimeoutMs = 5000;
    constexpr int flushTimeoutMs = 10000;
}

//==============================================================================
UpdaterHarness::UpdaterHarness()
    : UpdaterHarness (Scene())
{
}

UpdaterHarness::UpdaterHarness (const Scene& scene)
    : driver (scene)
{
    if (scene.image.has_value() && scene.imageFolder == juce::File() && ! driver.imageWritten())
        ADD_FAILURE() << "the image could not be written to " << imageFile().getFullPathName();

    // The selection of the current language is notified asynchronously from the constructor;
    // let that land before a test looks, as it has long landed when a person first clicks.
    flush();
}

UpdaterHarness::~UpdaterHarness()
{
    if (parent().isOnDesktop())
        parent().removeFromDesktop();
}

//==============================================================================
bool UpdaterHarness::click (const juce::String& buttonName)
{
    auto* target = dynamic_cast<juce::Button*> (findChild (buttonName));

    if (target == nullptr || ! target->isVisible())
        return false;

    target->triggerClick();
    flush();
    return true;
}

void UpdaterHarness::flush()
{
    // Messages are handled in the order they were posted: once this marker has run, so has
    // everything posted before it.
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    testing_support::pumpUntil ([handled] { return *handled; }, flushTimeoutMs);
}

void UpdaterHarness::settleDevice()
{
    SIM_WaitPosted (postTimeoutMs);
    flush();
}

bool UpdaterHarness::awaitScreen (const std::function<bool (int)>& stateCondition, int timeoutMs)
{
    if (! testing_support::pumpUntil ([&] { return stateCondition (state()); }, timeoutMs))
        return false;

    const auto current = state();

    if (current == Complete || isResultCode (current) || ! mainComponent().isThreadRunning())
    {
        // A worker that ends has requested its last refresh before it ends; without a worker the
        // action that set the state refreshed at once.
        if (! testing_support::pumpUntil ([this] { return ! mainComponent().isThreadRunning(); }, timeoutMs))
            return false;

        flush();
        return stateCondition (state());
    }

    // A worker that goes on requests a refresh on every pass: the title, cleared here, comes back
    // with the next one.
    parent().setName ({});

    if (! testing_support::pumpUntil ([this] { return title().isNotEmpty() || ! mainComponent().isThreadRunning(); }, timeoutMs))
        return false;

    flush();
    return stateCondition (state());
}

bool UpdaterHarness::awaitScreen (int wantedState, int timeoutMs)
{
    return awaitScreen ([wantedState] (int s) { return s == wantedState; }, timeoutMs);
}

//==============================================================================
juce::Component* UpdaterHarness::findChild (const juce::String& name) const
{
    return driver.findChild (name);
}

juce::ProgressBar* UpdaterHarness::findProgressBar() const
{
    for (auto* child : mainComponent().getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
            return bar;

    return nullptr;
}

UpdaterHarness::ButtonView UpdaterHarness::button (const juce::String& name) const
{
    ButtonView view;

    if (auto* b = dynamic_cast<juce::Button*> (findChild (name)))
    {
        view.visible = b->isVisible();
        view.caption = b->getButtonText();
        view.bounds = b->getBounds();
    }

    return view;
}

bool UpdaterHarness::languageBoxVisible() const
{
    auto* box = findChild ("langs");
    return box != nullptr && box->isVisible();
}

bool UpdaterHarness::progressBarVisible() const
{
    auto* bar = findProgressBar();
    return bar != nullptr && bar->isVisible();
}

juce::Colour UpdaterHarness::progressBarBackground() const
{
    auto* bar = findProgressBar();
    return bar != nullptr ? bar->findColour (juce::ProgressBar::backgroundColourId) : juce::Colour();
}

juce::Image UpdaterHarness::snapshot()
{
    return mainComponent().createComponentSnapshot (mainComponent().getLocalBounds(), true, 1.0f);
}

//==============================================================================
bool UpdaterHarness::prepareDesktop()
{
   #if JUCE_WINDOWS
    return true;
   #else
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    // Xlib is loaded at run time, as JUCE loads it; the handler is process-wide.
    static const bool installed = []
    {
        using ErrorHandler = int (*) (void*, void*);
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

        if (x11 == nullptr)
            return false;

        auto setErrorHandler = reinterpret_cast<ErrorHandler (*) (ErrorHandler)> (dlsym (x11, "XSetErrorHandler"));

        if (setErrorHandler == nullptr)
            return false;

        setErrorHandler ([] (void*, void*) { return 0; });
        return true;
    }();

    return installed;
   #endif
}

bool UpdaterHarness::showOnDesktop()
{
    parent().setTopLeftPosition (60, 60);
    parent().addToDesktop (juce::ComponentPeer::windowIsTemporary);
    parent().setVisible (true);
    parent().toFront (true);

    return testing_support::pumpUntil ([this]
    {
        auto* peer = parent().getPeer();

        if (peer == nullptr)
            return false;

        if (! peer->isFocused())
            peer->grabFocus();

        return peer->isFocused();
    }, postTimeoutMs);
}

juce::String UpdaterHarness::focusedChild() const
{
    for (auto* child : mainComponent().getChildren())
        if (child->hasKeyboardFocus (true))
            return child->getName();

    return {};
}
