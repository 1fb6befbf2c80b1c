#pragma once

namespace varlo::test
{
// True in the framework's browser child: the browser tests' program started
// again by the framework with "--juce-gtkwebkitfork-child". Read from the
// process's own command line, so it holds before main() runs.
bool runsAsTheBrowserChild();
}
