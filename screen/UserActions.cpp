#include "screen/MainComponent.h"
#include "engine/CommandReport.h"
#include "text/TxtLoader.h"

//==============================================================================
MainComponent::LeaveExchange::LeaveExchange (MainComponent& ownerToUse, bool workerWasRunning)
    : juce::Thread ("LeaveExchange"), owner (ownerToUse), afterWorker (workerWasRunning)
{
}

void MainComponent::LeaveExchange::run()
{
    // The worker has been told to end; it finishes the exchange it is in first (its answer comes
    // in through the message thread, which stays free). Every one of its waits is bounded, so
    // this ends. Only then may Leave go out: nothing the worker sends can follow it.
    owner.waitForThreadToExit (-1);

    // A worker that ended on a result (its command in flight timed out or was refused) has ended
    // the conversation: Leave after it would be a command the device does not expect, and the
    // user would see nothing of the failure. The failure screen shows instead.
    if (afterWorker && isResultCode (owner.updateState.load()))
    {
        juce::MessageManager::callAsync ([safeOwner = juce::Component::SafePointer<MainComponent> (&owner)]
        {
            if (safeOwner != nullptr)
                safeOwner->showFailureInsteadOfLeaving();
        });
        return;
    }

    {
        const juce::ScopedLock exchange (owner.exchangeLock);

        if (owner.hidCtrl->connected.load() != 0)
        {
            owner.buildCommand (TargetDevice, CmdLeave);

            // A late answer to the worker's last command must not pass for Leave's.
            owner.replyEvent.reset();

            // Whatever the device answers (or not), the program ends afterwards.
            owner.sendCommand (*this, ReplyWait::abandonable);
        }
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
        okClicked (state);
    else if (button == cancelButton.get())
        cancelClicked (state);
}

void MainComponent::okClicked (int state)
{
    if (state == Idle)
    {
        openUpdate();
    }
    else if (state == Ready)
    {
        // Only Start on a Ready screen that has stood long enough to be read.
        if (! startIsShown() || ! startGuard.admits (clock->millisecondCounter()))
            return;

        updateConfirmed = true;
        setUpdateState (Confirmed);
    }
    else if (! updateConfirmed || (state == Complete && session.updateFinished.load() == 1))
    {
        quitApplication();
    }
}

void MainComponent::cancelClicked (int state)
{
    if (state == Idle)
        quitApplication();
    else
        sendLeaveCommand();
}

void MainComponent::openUpdate()
{
    if (isThreadRunning())
        return;

    // The image first: without a usable one the device is not asked at all.
    findFirmwareImage();

    if (! isImageResult (updateState.load()))
    {
        if (hidCtrl->connected.load() != 0)
        {
            replyEvent.reset();
            startThread();
        }
        else
        {
            setUpdateState (NoDevice);
        }
    }

    refreshScreen();
}

void MainComponent::sendLeaveCommand()
{
    // With the worker finished, the device removed, or no device held, nothing is written and
    // nothing awaited: the program ends at once.
    if (threadShouldExit() || updateState.load() == DeviceRemoved || hidCtrl->connected.load() == 0)
    {
        quitApplication();
        return;
    }

    // The worker (waiting in Ready, or sending Prepare in Confirmed) is told to end, but its reply
    // wait is not cut short: the device's answer to the command in flight must come in before
    // Leave goes out, or it would be taken for Leave's answer. Leave follows once the worker has
    // ended, on a thread of its own.
    const auto workerWasRunning = isThreadRunning();
    signalThreadShouldExit();
    workerWake.set();

    leaveExchange = std::make_unique<LeaveExchange> (*this, workerWasRunning);
    leaveExchange->startThread();
}

bool MainComponent::startIsShown() const
{
    return shownButtons == buttonsForState (Ready);
}

bool MainComponent::isStartOffered() const
{
    return updateState.load() == Ready && startIsShown() && startGuard.wouldAdmit (clock->millisecondCounter());
}

void MainComponent::showFailureInsteadOfLeaving()
{
    if (leaveExchange == nullptr)
        return;

    leaveExchange->waitForThreadToExit (-1);
    leaveExchange.reset();

    const juce::ScopedLock refresh (refreshLock);
    refreshScreen();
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
    // While the program leaves, the screen stays as the user left it: a worker told to end before
    // it could send its command may still store a result, which is no failure to show.
    if (leaveExchange != nullptr)
        return;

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

void MainComponent::endWorker()
{
    // The exit flag goes up before the wake-up. A worker woken without it may start another
    // exchange, whose reply could only come in through this message thread, blocked below until
    // the worker ends.
    signalThreadShouldExit();
    replyEvent.set();

    // JUCE's stopThread would end a worker that outlasts its time-out by force, maybe inside the
    // device library, leaving it and our locks in an unknown state. Every wait of the worker is
    // bounded (a reply wait is 5000 ms at most and has just been woken), so waiting for it
    // without a limit ends.
    if (isThreadRunning())
    {
        workerWake.set();
        waitForThreadToExit (-1);
    }
}

void MainComponent::stopWorker()
{
    // A worker woken from its wait finds no reply taken and acts on nothing (ReplyWindow); the
    // reply buffer is cleared only once it has ended, as it may be judging a reply right now.
    endWorker();

    if (leaveExchange != nullptr)
    {
        leaveExchange->signalThreadShouldExit();
        leaveExchange->waitForThreadToExit (-1);
    }

    const juce::ScopedLock reply (replyLock);
    std::fill (std::begin (replyReport), std::end (replyReport), (juce::uint8) 0);
}

bool MainComponent::isTransferUnderWay() const
{
    return refusesQuitRequest (updateState.load(), isThreadRunning());
}

bool MainComponent::refusesQuitRequest (int state, bool workerRunning) noexcept
{
    // From Confirmed on the device is being rewritten; leaving half-way leaves it without usable
    // firmware. A worker that has ended (after Complete or a result) rewrites nothing.
    return workerRunning && state >= Confirmed && state <= FinishWait;
}
