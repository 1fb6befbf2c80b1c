#pragma once

#include "catalogue/ScannerPool.h"
#include "tests/ChildRun.h"
#include "tests/ProcessTree.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace varlo::test
{
// The VarloScanner processes that are children of this process, collected
// or not ("Z" entries count).
std::vector<int> helperProcesses();

// Whether one of this process's VarloScanner children has it loaded.
bool aHelperIsInside (const juce::String& libraryName);

// A copy of this program (a hard link where the file system allows one) in a
// folder of its own, with the VarloScanner that `makeHelper` makes at the
// path it is given beside it; a file that does not exist when either fails.
juce::File copyOfThisProgram (const std::function<bool (const juce::File& helper)>& makeHelper);

// A copy of a test bundle named `name`.vst3 in HOME's "plugins" folder, its
// library renamed to match, and without moduleinfo.json, so describing it
// really loads the library.
juce::File installLoadingCopy (const juce::File& bundle, const juce::String& name);

// Runs `work` on a thread of its own while this thread (the message thread)
// runs the message loop, and gives back its result.
template <typename Work>
auto offMessageThread (Work work)
{
    std::optional<decltype (work())> result;
    std::atomic<bool> done { false };

    std::thread worker ([&] { result.emplace (work()); done = true; });
    pumpUntil ([&] { return done.load(); }, 300000);
    worker.join();
    return std::move (*result);
}

// VarloScanner started by hand as the framework's coordinator starts it, with
// this test holding the host's end of the pipe: it sends the start message,
// the requests, pings (every half second, unless stopped) and the kill
// message, and collects every message the helper sends other than pings.
class HelperRun
{
public:
    // `stderrFile` receives the helper's standard error.
    explicit HelperRun (const juce::File& stderrFile = {});
    ~HelperRun();

    ChildRun& process() { return *child; }

    void sendStart();
    void request (const juce::String& bundlePath);
    void sendRaw (const juce::MemoryBlock&);
    void sendKill();
    void stopPinging();
    void closePipe();

    // Waits until at least `count` messages came, or the time is up.
    juce::StringArray waitForMessages (int count, int timeoutMs = 60000);
    juce::StringArray messages();

private:
    struct HostEnd;
    std::unique_ptr<HostEnd> host;
    std::unique_ptr<ChildRun> child;
    std::atomic<bool> pinging { true }, stopping { false };
    std::thread pinger;
};
}

// Every test ends with no helper process left, collected or not.
class HelperPool : public ::testing::Test
{
protected:
    void TearDown() override
    {
        varlo::scan::killHelpers();
        EXPECT_TRUE (varlo::test::pumpUntil ([] { return varlo::test::helperProcesses().empty(); }, 30000))
            << varlo::test::helperProcesses().size() << " left";
    }
};
