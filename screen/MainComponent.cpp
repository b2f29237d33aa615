#include "screen/MainComponent.h"
#include "look/ScreenColours.h"
#include "text/TxtLoader.h"

namespace
{
    // The warning icon's square on the failure screens; their texts stand right of it.
    const juce::Rectangle<int> warningIconArea (20, 15, 64, 64);
}

//==============================================================================
MainComponent::ProgressMirror::ProgressMirror (const std::atomic<double>& sourceToUse, double& targetToUse,
                                               std::function<void()> copiedToUse)
    : source (sourceToUse), target (targetToUse), copied (std::move (copiedToUse))
{
    startTimerHz (30);
}

MainComponent::ProgressMirror::~ProgressMirror()
{
    // Once the timer has stopped, no tick can use the references and the callback that go away
    // with this object.
    stopTimer();
}

void MainComponent::ProgressMirror::timerCallback()
{
    target = source.load();

    // Calling an empty std::function would throw, so a mirror without a callback only copies.
    if (copied != nullptr)
        copied();
}

//==============================================================================
MainComponent::MainComponent()
    : juce::Thread ("UpdatingThread")
{
    auto* text = TxtLoader::getInstance();

    juce::Desktop::getInstance().setDefaultLookAndFeel (&langLook);

    languageBox = std::make_unique<juce::ComboBox> ("langs");
    addAndMakeVisible (languageBox.get());
    languageBox->setLookAndFeel (&langLook);
    languageBox->addListener (this);
    languageBox->setWantsKeyboardFocus (false);

    for (int slot = 0; slot < TxtLoader::numSlots; ++slot)
        if (text->installed[slot] != 0)
            languageBox->addItem (text->getLanguageName (slot), slot + 1);

    languageBox->setSelectedId (text->language + 1, juce::sendNotificationAsync);

    warningIcon = std::make_unique<WarningIcon>();
    addChildComponent (warningIcon.get());
    warningIcon->setBounds (warningIconArea);
    warningIcon->setExplicitFocusOrder (iconReadingOrder);

    progressLook = std::make_unique<ProgressLookAndFeel>();
    progressBar = std::make_unique<UpdateProgressBar> (progressShown);
    addAndMakeVisible (progressBar.get());
    progressBar->setExplicitFocusOrder (progressReadingOrder);
    progressBar->setLookAndFeel (progressLook.get());
    progressBar->setColour (juce::ProgressBar::backgroundColourId, ScreenColours::barFromLaterSection);
    progressMirror = std::make_unique<ProgressMirror> (session.progress, progressShown, [this] { announceProgress(); });

    for (auto* button : { &okButton, &cancelButton })
    {
        *button = std::make_unique<RididButton> (button == &okButton ? "OK" : "Cancel");
        addAndMakeVisible (button->get());
        (*button)->addListener (this);
        (*button)->setFontStyle (juce::Font::bold);
        (*button)->setColour (juce::TextButton::buttonColourId, ScreenColours::face);
        (*button)->setColour (juce::TextButton::buttonOnColourId, ScreenColours::face);
    }

    okButton->onPressBegins = [this]
    {
        if (updateState.load() == Ready)
            startGuard.pressBegins (clock->millisecondCounter());
    };

    std::fill (std::begin (replyReport), std::end (replyReport), (juce::uint8) 0);

    hidCtrl = std::make_unique<HidCtrl>();
    hidCtrl->open (this);
}

MainComponent::~MainComponent()
{
    // Nothing may still use the widgets and buffers below; whoever ends the program has stopped
    // the worker already, this only makes sure.
    stopWorker();

    languageBox.reset();
    messageElements.clear();
    warningIcon.reset();
    progressMirror.reset();
    progressBar.reset();
    okButton.reset();
    cancelButton.reset();
    // The bar uses this look without owning it, so the look may go only after the bar.
    progressLook.reset();

    if (hidCtrl != nullptr)
        hidCtrl->close();

    hidCtrl.reset();

    TxtLoader::deleteInstance();

    // langLook goes with this component: hand the desktop back its own default look.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &langLook)
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::resized()
{
    // The refresh also deals with the buttons, so it runs before the visibility test below picks
    // their places.
    refreshScreen();

    const auto w = getWidth();
    const auto h = getHeight();

    // In a content area of 500 x 300 the bar starts at (20, 220) and is 460 wide, which leaves 20
    // on either side.
    progressBar->setBounds (20, h - 80, w - 40, 20);

    if (okButton->isVisible())
    {
        okButton->setBounds (buttonBounds (ButtonPlace::right, w, h));
        cancelButton->setBounds (buttonBounds (ButtonPlace::left, w, h));
    }
    else
    {
        // Without OK, Cancel moves into the right-hand place.
        cancelButton->setBounds (buttonBounds (ButtonPlace::right, w, h));
    }
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (ScreenColours::face);

    // Read once, so that the whole switch works with one value even if the worker changes the
    // state meanwhile.
    const auto state = updateState.load();

    g.setColour (ScreenColours::messageText);
    messageGlyphs.draw (g);

    // Passing true counts focus in a child component as well, so focus inside the selector is not
    // taken away.
    const auto holdsFocus = [] (juce::Component* c) { return c->hasKeyboardFocus (true); };

    // The state may already be ahead of the widgets (the refresh that shows it is still to come):
    // only a button that is showing can take the focus; the next paint gives it to the right one.
    const auto giveFocusTo = [] (juce::Component* c)
    {
        if (c->isShowing())
            c->grabKeyboardFocus();
    };

    switch (state)
    {
        // Focus is moved only when none of the listed widgets has it; otherwise each repaint would
        // pull the user back from a widget reached with the keyboard.
        case Idle:
            if (! holdsFocus (languageBox.get()) && ! holdsFocus (okButton.get()) && ! holdsFocus (cancelButton.get()))
                giveFocusTo (okButton.get());
            break;

        case Ready:
            if (! holdsFocus (okButton.get()) && ! holdsFocus (cancelButton.get()))
                giveFocusTo (okButton.get());
            break;

        // Here OK alone may keep the focus, so focus left on Cancel moves over.
        case Complete:
            if (! holdsFocus (okButton.get()))
                giveFocusTo (okButton.get());
            break;

        default:
            // Result codes send the focus to Cancel; the remaining states leave it where it is.
            if (isResultCode (state) && ! holdsFocus (cancelButton.get()))
                giveFocusTo (cancelButton.get());
            break;
    }
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}
