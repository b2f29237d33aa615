#pragma once

#include <juce_core/juce_core.h>

// The update benchmark's exchange runs (update_benchmark --exchange-run): whole updates through
// the program's own window, shown and painting as a user sees it, each exchange timed on the
// simulated device's clock; and, where a plain Win32 peer program is given, that peer's updates in
// turn with the updater's, for the two Prepare-to-Finish times side by side. Returns the process's
// exit code. With --hidden the window is never shown: everything runs but the painting.
//
//     update_benchmark --exchange-run [--runs N] [--peer PLAIN_PEER] [--folder DIR] [--hidden]
int runExchangeRuns (const juce::StringArray& args);
