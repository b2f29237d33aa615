#include "MainComponent.h"
#include "../engine/CommandReport.h"
#include "../text/TxtLoader.h"

namespace
{
    constexpr int workerStopTimeoutMs = 5000;
}

//==============================================================================
MainComponent::LeaveExchange::LeaveExchange (MainComponent& ownerToUse)
    : juce::Thread ("LeaveExchange"), owner (ownerToUse)
{
}

void MainComponent::LeaveExchange::run()
{
    // The reply arrives on the message thread, so the wait must happen elsewhere; whatever the
    // device answers (or not), the program ends afterwards.
    {
        const juce::ScopedLock exchange (owner.exchangeLock);
        owner.buildCommand (TargetDevice, CmdLeave);
        owner.sendCommand();
    }

    juce::MessageManager::callAsync ([safeOwner = juce::Component::SafePointer<MainComponent> (&owner)]
    {
        if (safeOwner != nullptr)
            safeOwner->quitApplication();
    });
}

//==============================================================================
void MainComponent::buttonClicked (juce::Button* button)
{
    // Once the Leave command is on its way nothing else may start.
    if (leaveExchange != nullptr)
        return;

    const auto state = updateState.load();

    if (button == okButton.get())
    {
        if (state == Idle)
        {
            if (isThreadRunning())
                return;

            findFirmwareImage();

            if (isImageResult (updateState.load()))
            {
                refreshScreen();
                return;
            }

            if (hidCtrl->connected.load() != 0)
            {
                ResetEvent (replyEvent);
                startThread();
                refreshScreen();
                return;
            }

            setUpdateState (NoDevice);
            refreshScreen();
        }
        else if (state == Ready)
        {
            updateConfirmed = true;
            setUpdateState (Confirmed);
        }
        else if (! updateConfirmed || (state == Complete && updateFinished.load() == 1))
        {
            quitApplication();
        }
    }
    else if (button == cancelButton.get())
    {
        if (state == Idle)
            quitApplication();
        else
            sendLeaveCommand();
    }
}

void MainComponent::sendLeaveCommand()
{
    // With the worker finished or told to end, the device removed, or no device held, nothing is
    // written and nothing awaited: the program ends at once.
    if (threadShouldExit() || updateState.load() == DeviceRemoved || hidCtrl->connected.load() == 0)
    {
        quitApplication();
        return;
    }

    leaveExchange = std::make_unique<LeaveExchange> (*this);
    leaveExchange->startThread();
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != languageBox.get() || leaveExchange != nullptr)
        return;

    TxtLoader::getInstance()->setLanguage (languageBox->getSelectedId() - 1);
    languageBox->resized();
    refreshScreen();
}

void MainComponent::handleAsyncUpdate()
{
    const juce::ScopedLock refresh (refreshLock);
    refreshScreen();
}

void MainComponent::quitApplication()
{
    stopWorker();

    if (onQuitRequested != nullptr)
        onQuitRequested();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MainComponent::stopWorker()
{
    std::fill (std::begin (replyReport), std::end (replyReport), (juce::uint8) 0);

    // The exit flag goes up before the wake-up. A worker woken without it may start another
    // exchange, whose reply could only come in through this message thread, blocked below until
    // the worker ends: it would wait out its 5000 ms and then be ended by force.
    signalThreadShouldExit();
    SetEvent (replyEvent);

    if (isThreadRunning())
        stopThread (workerStopTimeoutMs);

    if (leaveExchange != nullptr && leaveExchange->isThreadRunning())
    {
        SetEvent (replyEvent);
        leaveExchange->stopThread (workerStopTimeoutMs);
    }
}
