#pragma once

// SIGINT and SIGTERM off Windows, taken in on JUCE's message thread. Left to the framework, SIGINT
// ends the message loop on the spot (a quit that cannot wait for the worker) and SIGTERM ends the
// process wherever it is, the worker maybe inside the device library. While an object of this
// class lives, both only write their number into a pipe that the message loop watches; the
// callback then runs there, as any other event does.

#include <functional>

class QuitSignals final
{
public:
    // Installs the handlers; `onSignal` gets the signal's number, once for each signal received.
    // One object at a time.
    explicit QuitSignals (std::function<void (int)> onSignal);

    // Puts back the handlers that were there before.
    ~QuitSignals();

    // False when the pipe or a handler could not be set up; the signals then keep their old
    // handling.
    bool isActive() const noexcept    { return active; }

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    void readPending (int fd);

    std::function<void (int)> callback;
    bool active = false;
};
