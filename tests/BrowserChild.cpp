#include "tests/BrowserChild.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace varlo::test
{
bool runsAsTheBrowserChild()
{
    std::ifstream in ("/proc/self/cmdline", std::ios::binary);
    std::string program, first;
    std::getline (in, program, '\0');
    std::getline (in, first, '\0');
    return first == "--juce-gtkwebkitfork-child";
}
}

namespace
{
// A browser child started with VARLO_TEST_BROWSER_CHILD_END_MS takes that many
// milliseconds more to end once its browser has quit, as a child on a busy
// machine may.
void waitBeforeEnding()
{
    if (const auto* ms = std::getenv ("VARLO_TEST_BROWSER_CHILD_END_MS"))
        std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (ms)));
}

const bool endsSlowly = varlo::test::runsAsTheBrowserChild()
                        && std::getenv ("VARLO_TEST_BROWSER_CHILD_END_MS") != nullptr
                        && std::atexit (waitBeforeEnding) == 0;
}
