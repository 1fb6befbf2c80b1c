#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace varlo::test
{
// An X server (Xvfb) of a test's own, so the pointer and keys it drives and
// the marks it leaves on the root window are not shared with tests running
// beside it on the test command's display. Ended with the object, or with
// the process, whichever comes first.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    // The one for the framework's windows: it keeps its connection to the
    // first display it opens until it shuts down, so one for the process,
    // ended after that.
    static const PrivateDisplay& ofThisProcess();

    // ":N", or empty when the server could not be started.
    const juce::String& name() const noexcept { return displayName; }

private:
    pid_t pid = -1;
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};
}
