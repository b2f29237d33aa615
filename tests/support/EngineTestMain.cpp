#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// The engine's tests need no message thread: the engine owns none and waits for nothing.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
