// The framework shows the web browser from a child process: it starts this
// program again with "--juce-gtkwebkitfork-child", and that run is the
// framework's browser main with GTK and WebKit alone (none of Varlo's code
// runs there). In a sanitized build the leak checker, which runs as that
// child ends, crashes itself ("Tracer caught signal 11") on a dynamic
// thread-local storage range of the child's that it cannot read, so the child
// ends with the checker's fatal error in place of any report. The leak check
// is turned off in that child alone; the test processes keep it.

#include "tests/BrowserChild.h"
#include "catalogue/SanitizerBuild.h"

#if VARLO_ADDRESS_SANITIZED

namespace
{
const bool browserChild = varlo::test::runsAsTheBrowserChild();
}

// Asked by the leak checker when the process ends.
extern "C" int __lsan_is_turned_off()
{
    return browserChild ? 1 : 0;
}

#endif
