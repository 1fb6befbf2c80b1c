#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The pool of VarloScanner helper processes, shared by every processor in the
// process.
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

    // Kills every helper process; later requests start fresh ones.
    void killHelpers();

    // The number of helper connections (0: every bundle opens in the host's
    // own process).
    int helperCount();

    // Has the helper on connection `helperIndex` open the bundle, waiting up
    // to `timeoutMs` for its answer.
    ScanResult scanBundle (int helperIndex, const juce::String& bundlePath, int timeoutMs);
}
