#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace varlo::test
{
// An X server (Xvfb) of this process's own, so the pointer and keys a test
// drives are not shared with tests running beside it on the test command's
// display. One per process: the framework keeps its connection to the first
// display it opens until it shuts down, after which the server is ended (or
// with the process, whichever comes first).
class PrivateDisplay
{
public:
    static const PrivateDisplay& ofThisProcess();

    // ":N", or empty when the server could not be started.
    const juce::String& name() const noexcept { return displayName; }

private:
    PrivateDisplay();
    ~PrivateDisplay();

    pid_t pid = -1;
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};
}
