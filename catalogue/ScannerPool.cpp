#include "catalogue/ScannerPool.h"
#include "catalogue/HelperProcess.h"
#include "catalogue/SanitizerBuild.h"
#include "catalogue/ScannerConnection.h"
#include "processor/VarloLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace varlo::scan
{
namespace
{
// How long a helper started bare has to show that it is one. A build with
// AddressSanitizer (made only to check the code) maps some hundreds of
// megabytes of instrumented helper and starts it about seventy times slower,
// so there it gets four times as long: on a busy machine ten seconds were
// not always enough, and every bundle was then opened in the host.
constexpr int helperCheckMs = VARLO_ADDRESS_SANITIZED ? 40000 : 10000;

std::atomic<bool> poolBuilt { false };
std::mutex buildLock;
std::atomic<int> connectionsForTests { 0 };

juce::OwnedArray<Connection>& pool()
{
    static juce::OwnedArray<Connection> connections;
    return connections;
}

// A child process that will not end by itself: killed and collected, so it
// does not stay behind as a zombie for the life of the host.
void endAndCollect (juce::ChildProcess& process)
{
    process.kill();
    process.waitForProcessToFinish (1000);
}

enum class HelperCheck { runs, doesNotRun, abandoned };

// Started bare, the helper prints its usage and exits with status 1; a file
// that does not, or cannot run at all, would only fail each launch later. A
// caller that is going does not wait for a helper that takes its time.
HelperCheck checkRunsAsHelper (const juce::File& helper, const StopPredicate& shouldStop)
{
    if (! canRun (helper))
        return HelperCheck::doesNotRun;

    juce::ChildProcess bare;

    if (! bare.start (juce::StringArray (helper.getFullPathName()), 0))
        return HelperCheck::doesNotRun;

    const auto start = juce::Time::getMillisecondCounter();

    while (! bare.waitForProcessToFinish (20))
    {
        if (shouldStop.isGoing())
        {
            endAndCollect (bare);
            return HelperCheck::abandoned;
        }

        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) helperCheckMs)
        {
            endAndCollect (bare);
            return HelperCheck::doesNotRun;
        }
    }

    return bare.getExitCode() == 1 ? HelperCheck::runs : HelperCheck::doesNotRun;
}

std::mutex checkLock;
std::condition_variable checkEnded;
bool checking = false;
std::optional<juce::String> checkedHelper;

// The helper's path once it was seen to run, empty when there is none, and
// nothing when the caller is going: a check given up is made again by the
// next caller. One caller checks at a time; the others wait for its answer,
// asking whether they are going.
std::optional<juce::String> findRunningHelper (const StopPredicate& shouldStop)
{
    {
        std::unique_lock<std::mutex> lock (checkLock);

        for (;;)
        {
            if (checkedHelper.has_value())
                return checkedHelper;

            // Not started at all, or not waited for, by a caller that is going.
            if (shouldStop.isGoing())
                return std::nullopt;

            if (! checking)
                break;

            checkEnded.wait_for (lock, std::chrono::milliseconds (20));
        }

        checking = true;
    }

    auto found = findHelperExecutable();
    auto abandoned = false;

    if (found.isNotEmpty())
    {
        switch (checkRunsAsHelper (juce::File (found), shouldStop))
        {
            case HelperCheck::runs:         break;
            case HelperCheck::doesNotRun:   found = {}; break;
            case HelperCheck::abandoned:    abandoned = true; break;
        }
    }

    const std::lock_guard<std::mutex> lock (checkLock);
    checking = false;
    checkEnded.notify_all();

    if (abandoned)
        return std::nullopt;

    checkedHelper = found;
    return checkedHelper;
}

void createConnections (const juce::File& helper)
{
    if (! helper.existsAsFile())
    {
        varloLog ("scan: no helper process found next to the plug-in - bundles will be opened in this process,"
                  " which is slower and holds the interface while it happens");
        return;
    }

    const auto forTests = connectionsForTests.load();
    const auto n = forTests > 0 ? forTests : connectionCountFor (juce::SystemStats::getNumCpus());

    for (int i = 0; i < n; ++i)
        pool().add (new Connection());

    varloLog ("scan: opening bundles in " + juce::String (n) + " helper process(es) - " + helper.getFullPathName());
}

// The built pool, or none while it is not built (the helper check was given up).
const juce::OwnedArray<Connection>* getConnections (const StopPredicate& shouldStop)
{
    if (! poolBuilt.load())
    {
        const auto helper = findRunningHelper (shouldStop);

        if (! helper.has_value())
            return nullptr;

        const std::lock_guard<std::mutex> lock (buildLock);

        if (! poolBuilt.load())
        {
            createConnections (juce::File (*helper));
            poolBuilt = true;
        }
    }

    return &pool();
}
}

int connectionCountFor (int logicalProcessors)
{
    return juce::jlimit (1, 4, logicalProcessors / 2);
}

void setConnectionCountForTests (int connections)
{
    connectionsForTests = juce::jlimit (1, 4, connections);
}

juce::String findHelperExecutable()
{
    // Beside the running module: the plug-in's shared library inside its
    // bundle, or the standalone program. Here the current application file is
    // that same file, so the places a Windows build also looks at (the
    // bundle's own folder for Windows binaries, and beside the application)
    // have no counterpart.
    const auto candidate = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                               .getSiblingFile ("VarloScanner");

    return candidate.existsAsFile() ? candidate.getFullPathName() : juce::String();
}

juce::String getHelperExecutable()
{
    return findRunningHelper ({}).value_or (juce::String());
}

int helperCount (const StopPredicate& shouldStop)
{
    const auto* connections = getConnections (shouldStop);
    return connections != nullptr ? connections->size() : 0;
}

ScanResult scanBundle (int helperIndex, const juce::String& bundlePath, int timeoutMs, const StopPredicate& shouldStop)
{
    const auto* connections = getConnections (shouldStop);

    if (connections == nullptr || helperIndex < 0 || helperIndex >= connections->size())
        return { ScanStatus::noHelper, {} };

    return connections->getUnchecked (helperIndex)->scan (bundlePath, timeoutMs, shouldStop);
}

void killHelpers()
{
    // Nothing was ever started before the pool exists.
    if (! poolBuilt)
        return;

    for (auto* connection : pool())
        connection->killForGood();
}
}
