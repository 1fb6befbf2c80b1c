#pragma once

#include <juce_core/juce_core.h>

// What the helper pool needs of the operating system's processes.
namespace varlo::scan
{
    // Whether this process may run the file as a program.
    bool canRun (const juce::File& executable);

    // Ends a child process of this process at once. An id that does not name
    // a child of this process (it ended and was collected, and the id may
    // have been given to another process since) is left alone.
    void endChildProcess (int processId);
}
