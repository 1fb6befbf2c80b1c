#pragma once

// Processes below a process, as /proc shows them, for tests that check that
// no process outlives the one it served.

#include <juce_core/juce_core.h>

#include <vector>

namespace varlo::test
{
// The processes whose parent is `parent`; with `wholeTree`, their children
// too, and so on.
std::vector<int> childProcessesOf (int parent, bool wholeTree = false);

// The process's command line, its arguments joined by spaces.
juce::String commandLineOf (int processId);

// Whether the process is gone or has ended and waits to be collected.
bool hasEnded (int processId);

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
