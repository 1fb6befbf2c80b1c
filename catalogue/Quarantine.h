#pragma once

#include <juce_core/juce_core.h>

// Strikes and quarantine: a bundle that takes a helper or the host down while
// it is opened earns a strike; a second strike without a successful open in
// between quarantines it, and it is never opened again. Paths are compared
// exactly, case included; a path with a control character is refused, as it
// would come back from the line-based files as other paths. Several host
// processes share the files: each change reads them again and rewrites them
// under a lock of the per-user folder that keeps the other processes out.
namespace varlo::catalogue
{
    // Holds the path of the bundle being opened in the host's own process; one
    // left over names the bundle that was open when the host died. Each
    // process keeps its own, named with its process id, so hosts that open
    // bundles at the same time never share one.
    juce::File getInflightFile();
    juce::File getInflightFile (int processId);

    // The one in-flight file all processes once shared; one left over is
    // still settled.
    juce::File getSharedInflightFile();
    juce::File getStrikesFile();
    juce::File getQuarantineFile();

    // Once per process: reads the quarantine list and settles the left-over
    // in-flight files, those of processes that are no longer running (and
    // one of this process's id, which a process before it had). Every
    // operation below runs it first.
    void loadQuarantine();

    bool isQuarantined (const juce::String& bundlePath);

    // A helper process died, hung or lost its pipe while opening the bundle.
    void recordHelperStrike (const juce::String& bundlePath);

    // The bundle opened successfully.
    void clearStrike (const juce::String& bundlePath);
}
