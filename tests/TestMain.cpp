// Test main: every test process gets its own temporary home and temporary
// folder (the per-user files follow HOME), and the test thread becomes the
// framework's message thread.

#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto root = varlo::test::makeProcessSandbox();

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    root.deleteRecursively();
    return result;
}
