/*
 * Each signal's number crosses from the handler to the message thread as one byte in a pipe, which
 * readPending empties into the callback. The pipe and the previous handlers are shared by the
 * whole file because a signal handler is given no object. The constructor therefore expects no
 * other live object, and the destructor resets the pipe ends to -1 for the next one.
 */
#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int handledSignals[] = { SIGINT, SIGTERM };

    // A signal handler may do next to nothing: it writes one byte into this pipe.
    int pipeEnds[2] = { -1, -1 };
    struct sigaction previous[2];

    void handleSignal (int signal)
    {
        // The interrupted code may be about to read errno, which a failed write would change.
        const auto savedError = errno;
        const auto byte = (unsigned char) signal;
        [[maybe_unused]] const auto written = ::write (pipeEnds[1], &byte, 1);
        errno = savedError;
    }
}

QuitSignals::QuitSignals (std::function<void (int)> onSignal)
    : callback (std::move (onSignal))
{
    jassert (pipeEnds[0] < 0);

    // Non-blocking at both ends: a full pipe fails the write instead of hanging the handler, and
    // an empty one ends readPending's loop.
    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int fd) { readPending (fd); });

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    active = true;

    for (size_t i = 0; i < std::size (handledSignals); ++i)
        if (::sigaction (handledSignals[i], &action, &previous[i]) != 0)
            active = false;
}

QuitSignals::~QuitSignals()
{
    if (pipeEnds[0] < 0)
        return;

    // Before the pipe closes, so that no handler writes to a closed descriptor.
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        ::sigaction (handledSignals[i], &previous[i], nullptr);

    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::readPending (int fd)
{
    unsigned char signals[16];

    for (;;)
    {
        const auto count = ::read (fd, signals, sizeof (signals));

        if (count <= 0)
            break;

        for (ssize_t i = 0; i < count; ++i)
            if (callback != nullptr)
                callback ((int) signals[i]);
    }
}
