#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// The pool of VarloScanner helper processes, shared by every processor in the
// process. Each connection runs at most one helper, started when a request
// needs it and kept for later requests, and carries one request at a time: a
// bundle path goes out, the types inside come back. A bundle that crashes or
// hangs its helper costs that helper, not this process.
namespace varlo::scan
{
    enum class ScanStatus : int
    {
        opened = 0,         // the helper answered; the types may be none
        helperFailed = 1,   // the helper timed out or was lost before it answered
        noHelper = 2        // no helper could be used; open the bundle in process
    };

    struct ScanResult
    {
        ScanStatus status = ScanStatus::noHelper;
        juce::Array<juce::PluginDescription> types;     // empty unless opened
    };

    // Answers true when the caller wants to give up; may be empty.
    using StopPredicate = std::function<bool()>;

    // The number of helper connections (0: every bundle opens in the host's
    // own process). Builds the pool on first use.
    int helperCount();

    // Has the helper on connection `helperIndex` open the bundle, waiting up
    // to `timeoutMs` for its answer. Call it from any thread but the message
    // thread while that thread must stay free: a helper that has to be
    // started is started on the message thread, and the caller waits for
    // that, asking `shouldStop` every 100 ms (giving up answers noHelper).
    // An index outside the pool answers noHelper without touching anything.
    ScanResult scanBundle (int helperIndex, const juce::String& bundlePath, int timeoutMs,
                           const StopPredicate& shouldStop = {});

    // Kills every helper process (a helper busy with a request is ended at
    // once; the request ends helperFailed); later requests start fresh ones.
    // Does not wait for requests in progress. Call it on the message thread.
    void killHelpers();

    // The helper program found beside the running executable and seen to run,
    // worked out once per process; empty when there is none.
    juce::String getHelperExecutable();

    // VarloScanner beside the running executable, when it exists as a file.
    juce::String findHelperExecutable();

    // Helper connections for a machine with this many logical processors:
    // half of them, 1 to 4.
    int connectionCountFor (int logicalProcessors);
}
