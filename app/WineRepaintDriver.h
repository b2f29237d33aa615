#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Under wine, JUCE's windows repaint only when a display's vertical blank is reported, and wine
// never reports one: the window would show its first picture forever. When running under wine
// this returns a timer that flushes pending repaints of every window at about 60 Hz; elsewhere
// it returns nothing.
std::unique_ptr<juce::Timer> createWineRepaintDriver();

// True when the program runs under wine.
bool isRunningUnderWine();
