#pragma once

// Processes as /proc shows them, for tests that check which processes run,
// how they ended, and that none outlives the one it served.

#include <juce_core/juce_core.h>

#include <vector>

namespace varlo::test
{
// The processes whose parent is `parent`; with `wholeTree`, their children
// too, and so on.
std::vector<int> childProcessesOf (int parent, bool wholeTree = false);

// The process's name as the kernel keeps it (its program's file name, cut
// short), and its command line, its arguments joined by spaces.
juce::String processNameOf (int processId);
juce::String commandLineOf (int processId);

// Whether the process is gone, or has ended and waits to be collected.
bool isNoLongerRunning (int processId);

// Whether the process has ended, every thread of it (the threads share its
// descriptors, which stay open until the last has gone), and waits to be
// collected.
bool hasEnded (int processId);

// Whether no process of that number is left: it ended and was collected.
bool isGone (int processId);

// The signal that ended a process waiting to be collected (0: it exited).
int endingSignalOf (int processId);

// Whether the process has the named shared library loaded.
bool hasLoaded (int processId, const juce::String& libraryName);

// Makes this process the one that inherits the orphans of its descendants
// (instead of the system's first process), for as long as the object lives;
// then ends and collects every child this process still has.
class ScopedOrphanCollector
{
public:
    ScopedOrphanCollector();
    ~ScopedOrphanCollector();

    // Collects those of the processes that have ended and are now children
    // of this process.
    void collect (const std::vector<int>& processIds);

    ScopedOrphanCollector (const ScopedOrphanCollector&) = delete;
    ScopedOrphanCollector& operator= (const ScopedOrphanCollector&) = delete;
};
}
