#pragma once

#include "catalogue/StopPredicate.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
        helperFailed = 1,   // the helper timed out, was lost or sent what cannot be read before it answered
        noHelper = 2,       // no helper could be used; open the bundle in process
        abandoned = 3       // the host ended the request (its caller is going, or the helpers were
                            // killed): nothing is known of the bundle, and it is not opened here
    };

    struct ScanResult
    {
        ScanStatus status = ScanStatus::noHelper;
        juce::Array<juce::PluginDescription> types;     // empty unless opened
    };

    using StopPredicate = catalogue::StopPredicate;

    // The number of helper connections (0: every bundle opens in the host's
    // own process). Builds the pool on first use, once the helper has been
    // seen to run; a caller that is going meanwhile gets 0 and leaves the
    // pool to be built by a later one.
    int helperCount (const StopPredicate& shouldStop = {});

    // Has the helper on connection `helperIndex` open the bundle, waiting up
    // to `timeoutMs` for its answer. Call it from any thread but the message
    // thread while that thread must stay free: a helper that has to be
    // started is started on the message thread, and the caller waits for
    // that, asking `shouldStop` every 100 ms (giving up answers noHelper).
    // While the connection is busy with another request, and while the
    // helper opens the bundle, `shouldStop` is asked every few milliseconds:
    // a caller that gives up before its request is sent answers noHelper; a
    // caller that is going ends the helper busy with its request and answers
    // abandoned. An index outside the pool answers noHelper without touching
    // anything.
    ScanResult scanBundle (int helperIndex, const juce::String& bundlePath, int timeoutMs,
                           const StopPredicate& shouldStop = {});

    // Kills every helper process (a helper busy with a request is ended at
    // once; the request ends abandoned); later requests start fresh ones.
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

    // For tests: the pool is built with this many connections (1 to 4)
    // rather than the count for this machine. Call it before the pool is built.
    void setConnectionCountForTests (int connections);
}
