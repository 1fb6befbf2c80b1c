#pragma once

#include <juce_core/juce_core.h>

// What the helper pool needs of the operating system's processes.
namespace varlo::scan
{
    // Whether this process may run the file as a program.
    bool canRun (const juce::File& executable);

    // Whether the process is a child of this process and runs `executable`
    // (the same file, however it is named). A process that has ended, or an
    // id taken by another process since, is not.
    bool isChildRunning (int processId, const juce::File& executable);

    // The process ids the helper connections hold, one connection each: an
    // id is held only while no other connection holds it.
    bool holdProcessId (int processId);
    void releaseProcessId (int processId);

    // Ends a child process of this process that runs `executable` at once;
    // any other id is left alone.
    void endChildProcess (int processId, const juce::File& executable);
}
