/*
 * Bounds work that may block for ever: finishesWithin runs it on a worker thread while pumping the
 * message loop, retries an optional release until it returns, and ends the process if it never
 * does; makeFifo and releaseFifoReader supply a FIFO that blocks its reader and the nudge that
 * frees it.
 */
#include "tests/Watchdog.h"
#include "tests/TestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace varlo::test
{
bool finishesWithin (int timeoutMs, const std::function<void()>& work, const std::function<void()>& release)
{
    std::atomic<bool> done { false };
    std::thread worker ([&] { work(); done = true; });

    const auto inTime = pumpUntil ([&] { return done.load(); }, timeoutMs);

    if (! inTime && release != nullptr)
        pumpUntil ([&] { release(); return done.load(); }, timeoutMs);

    if (! done)
    {
        std::fprintf (stderr, "FAILED: the work did not return within %d ms and cannot be stopped\n", timeoutMs);
        std::fflush (stderr);
        // Returning would leave the worker running on this frame's locals, so _Exit ends the
        // process at once without running destructors.
        std::_Exit (EXIT_FAILURE);
    }

    worker.join();
    return inTime;
}

bool makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

void releaseFifoReader (const juce::File& fifo)
{
    // Fails (and so does nothing) while no reader has the FIFO open.
    const auto descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor >= 0)
        ::close (descriptor);
}
}
