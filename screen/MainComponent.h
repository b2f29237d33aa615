#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

#include "platform/WinApi.h"
#include "device/HidCtrl.h"
#include "device/LocalEvent.h"
#include "device/ProgramClock.h"
#include "engine/FirmwareSection.h"
#include "engine/UpdateProtocol.h"
#include "engine/UpdateState.h"
#include "look/AccessibleText.h"
#include "look/LangLookAndFeel.h"
#include "look/ProgressLookAndFeel.h"
#include "look/RididButton.h"
#include "look/UpdateProgressBar.h"
#include "look/WarningIcon.h"
#include "screen/ProgressSpeech.h"
#include "screen/ScreenTables.h"
#include "screen/StartGuard.h"

//==============================================================================
// The window's whole content, and the place where screen and update engine meet: it draws the
// message area, owns the widgets, the device connection and the engine's state, and is itself the
// update worker thread, the receiver of refresh requests and device events, and the listener of
// its selector and buttons.
class MainComponent final : public juce::Component,
                            public juce::AsyncUpdater,
                            public juce::Thread,
                            public HidHandler,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener
{
public:
    MainComponent();
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    // Leaving the program (screen/UserActions.cpp)

    // Stops the worker: tells it to end, wakes it from a wait for a device reply (from then on it
    // writes nothing), and waits for it to end, however long the library call it may be in takes;
    // it is never ended by force. Every route that ends the program calls this before the
    // component goes away.
    void stopWorker();

    // True while the worker runs the transfer (Confirmed to FinishWait): a quit that the system
    // asks for, and that may be refused, is refused then.
    bool isTransferUnderWay() const;
    static bool refusesQuitRequest (int state, bool workerRunning) noexcept;

    //==============================================================================
    // Screen (screen/)
    void refreshScreen();

    // User actions (screen/)
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void handleAsyncUpdate() override;
    void quitApplication();

    //==============================================================================
    // Update engine (engine/)
    void setUpdateState (int newState);
    void findFirmwareImage();
    void run() override;

    // Device events (engine/), on the message thread
    void deviceRemoved() override;
    void deviceArrived() override;
    void inputReportReceived() override;

    //==============================================================================
    // Read by tests and by the screen.
    int getUpdateState() const noexcept        { return updateState.load(); }
    double getProgress() const noexcept        { return session.progress.load(); }

    // Input reports that came while no exchange waited for a reply: dropped, only counted.
    int getStrayReportCount() const noexcept   { return strayReports.load(); }

    // The message area as text, glyph by glyph, as a person reads it, and as laid out.
    juce::String getMessageText();
    juce::GlyphArrangement& getMessageGlyphs() noexcept     { return messageGlyphs; }

    // The image is looked for beside the program; tests look elsewhere.
    void setImageFolder (const juce::File& folder)   { imageFolder = folder; }

    // Start takes a press only on a Ready screen that has stood this long (see StartGuard); tests
    // that are not about the wait shorten it.
    void setStartHold (int milliseconds)              { startGuard = StartGuard (milliseconds); }

    // The program's waits and times go by the real clock; a test may give it one of its own.
    void setClock (ProgramClock& clockToUse)          { clock = &clockToUse; }

    // True once the screen shows Start and Start would take a press now.
    bool isStartOffered() const;

    // The last step of the quit sequence: the running application's quit request. Tests that
    // drive the component without an application watch for it here instead.
    std::function<void()> onQuitRequested;

    // How a change is told to screen readers without moving their focus: each new message as its
    // screen appears (urgently on the screens that end an update), and the progress at most once
    // per 10 %. JUCE's announcement, unless a test listens here instead.
    using AnnouncementPriority = juce::AccessibilityHandler::AnnouncementPriority;
    std::function<void (const juce::String&, AnnouncementPriority)> onAnnouncement;

    // The message last announced: the one on the screen, once it has any.
    const juce::String& getAnnouncedMessage() const noexcept    { return announcedMessage; }

private:
    //==============================================================================
    // The progress bar reads a plain double on the message thread; the worker writes `progress`,
    // an atomic. This copies one into the other on the message thread at the bar's own pace.
    // After each copy it calls `copied`.
    struct ProgressMirror final : private juce::Timer
    {
        ProgressMirror (const std::atomic<double>& sourceToUse, double& targetToUse, std::function<void()> copiedToUse);
        ~ProgressMirror() override;
        void timerCallback() override;

        const std::atomic<double>& source;
        double& target;
        std::function<void()> copied;
    };

    // Waits until the worker has ended, then sends the Leave command and waits for its answer, all
    // off the message thread, which must stay free to take the answers in; the program ends when
    // it is done.
    struct LeaveExchange final : public juce::Thread
    {
        LeaveExchange (MainComponent& ownerToUse, bool workerWasRunning);
        void run() override;

        MainComponent& owner;

        // Close came while the worker ran: a result it ends with is its own, and ends the talk.
        const bool afterWorker;
    };

    // While one lives, and only then, an input report is taken as the reply to the command just
    // written (by sendCommand, for the worker and for Leave); any other report is dropped.
    struct ReplyWindow final
    {
        explicit ReplyWindow (MainComponent& ownerToUse);
        ~ReplyWindow();

        // True once an input report has been taken in as the reply.
        bool replyTaken() const;

        MainComponent& owner;

        JUCE_DECLARE_NON_COPYABLE (ReplyWindow)
    };

    // The worker's way to the device: the exchange, the write that awaits no reply, whether the
    // device is held, the exit flag and the clock. (The image is no part of it: the worker sends
    // the checked bytes the session holds.)
    struct WorkerLink final : public UpdateProtocol::Link
    {
        explicit WorkerLink (MainComponent& ownerToUse) : owner (ownerToUse) {}

        Exchanged exchange() override;
        bool writeWithoutReply() override;
        bool isDeviceHeld() override;
        bool shouldStop() override;
        juce::uint32 millisecondCounter() override;

        MainComponent& owner;
    };

    // Raises the worker's exit flag, wakes it and waits for it to end, never by force: every wait
    // of the worker is bounded.
    void endWorker();

    // What OK and Cancel (or Close) do on the screen of `state`.
    void okClicked (int state);
    void cancelClicked (int state);

    // OK on the first screen: the image is looked for and checked, then the worker asks the
    // device; either failure shows at once.
    void openUpdate();

    void buildCommand (juce::uint8 target, juce::uint8 code);

    // How the sender of a command waits for the reply: the worker in one piece, which only a reply
    // or a wake-up ends; Leave's thread in slices, giving up as soon as it is told to end.
    enum class ReplyWait { whole, abandonable };

    // Writes the command as built and waits for its reply, unless `sender` (the worker, or the
    // thread that sends Leave) has been told to end or the device has been removed.
    UpdateProtocol::Link::Exchanged sendCommand (const juce::Thread& sender, ReplyWait howToWait);

    void sendLeaveCommand();

    // True while the screen shows the Ready screen's Start (the state may already be ahead of it).
    bool startIsShown() const;

    // The worker ended on a result before Leave could go out: the failure is shown instead.
    void showFailureInsteadOfLeaving();

    // The parts of a refresh, in the order it makes them.
    void showMessage (const TxtLoader& text);
    void showIconAndSelector (const TxtLoader& text);
    void showProgressBar (const TxtLoader& text);
    void showButtons (const TxtLoader& text);

    // Lays the message out block under block; gives each block's area.
    std::vector<juce::Rectangle<float>> layOutMessage (const std::vector<MessageBlock>& blocks);
    void layOutBlock (const juce::String& text, bool bold, float x, float y, float width, float height);
    void widenEmptyTabs (int firstGlyph, float tabGap);
    float bottomOfMessage();

    // Gives screen readers the message as laid out, one static-text element per block, over
    // the glyphs of its block.
    void describeMessage (const std::vector<MessageBlock>& blocks, const std::vector<juce::Rectangle<float>>& areas);

    // Announces a message that differs from the one announced last: a new screen.
    void announceScreen (const std::vector<MessageBlock>& blocks, int state);

    // Tells the progress the bar shows, when it is due (see ProgressSpeech).
    void announceProgress();

    void announce (const juce::String& text, AnnouncementPriority urgency);

    // The content is no element of its own: screen readers meet the window and, in it, the
    // elements the screen shows.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The order in which screen readers meet the elements that take no keyboard focus: the icon,
    // then the message blocks, then the progress bar. The buttons follow, left to right.
    static constexpr int iconReadingOrder = 1, messageReadingOrder = 2, progressReadingOrder = 10;

    //==============================================================================
    juce::GlyphArrangement messageGlyphs;

    // What messageGlyphs holds: the blocks, font and height it was laid out for, and their areas.
    struct LaidOutMessage
    {
        std::vector<MessageBlock> blocks;
        juce::String fontName;
        float height = -1.0f;
        std::vector<juce::Rectangle<float>> areas;
    };

    LaidOutMessage laidOut;
    std::vector<std::unique_ptr<AccessibleText>> messageElements;
    std::unique_ptr<WarningIcon> warningIcon;
    LangLookAndFeel langLook;
    std::unique_ptr<juce::ComboBox> languageBox;
    std::unique_ptr<ProgressLookAndFeel> progressLook;
    double progressShown = 0.0;
    juce::String announcedMessage;
    ProgressSpeech progressSpeech;
    std::unique_ptr<UpdateProgressBar> progressBar;
    std::unique_ptr<ProgressMirror> progressMirror;
    std::unique_ptr<RididButton> okButton;
    std::unique_ptr<RididButton> cancelButton;

    ProgramClock* clock = &ProgramClock::real();

    juce::CriticalSection refreshLock;
    LocalEvent replyEvent;

    // Ends the worker's wait between passes early; set together with its exit flag only.
    LocalEvent workerWake;

    // The image, the device's answers, the worker's counters and its progress.
    UpdateSession session;
    std::atomic<int> updateState { Idle };

    std::unique_ptr<HidCtrl> hidCtrl;
    // Held for the whole of one command exchange, so that the Leave command of the Close button
    // and an exchange of the worker never share the command and reply buffers at once.
    juce::CriticalSection exchangeLock;
    std::unique_ptr<LeaveExchange> leaveExchange;
    juce::uint8 commandReport[Protocol::reportSize] = {};
    juce::uint8 replyReport[Protocol::reportSize] = {};

    // Held by the message thread while it takes a reply in and by sendCommand while it opens and
    // closes its wait, never across the wait itself: the reply has to come in meanwhile.
    juce::CriticalSection replyLock;
    bool awaitingReply = false;
    std::atomic<int> strayReports { 0 };

    bool updateConfirmed = false;

    // The buttons as the screen shows them now, and the wait before Start takes a press.
    ButtonSettings shownButtons;
    StartGuard startGuard { StartGuard::holdFor (juce::MouseEvent::getDoubleClickTimeout()) };

    // The update's rules, run by the worker over the device connection.
    WorkerLink workerLink { *this };
    UpdateProtocol protocol { session, updateState, commandReport, replyReport, workerLink };

    juce::File imageFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
