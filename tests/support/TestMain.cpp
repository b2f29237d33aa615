#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The tests run on the process's main thread, which is JUCE's message thread, as the program's
// own window procedure and screen code do.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
