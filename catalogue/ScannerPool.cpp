#include "catalogue/ScannerPool.h"
#include "catalogue/HelperProcess.h"
#include "catalogue/ScannerConnection.h"
#include "processor/VarloLog.h"

#include <atomic>

namespace varlo::scan
{
namespace
{
std::atomic<bool> poolBuilt { false };

juce::OwnedArray<Connection>& pool()
{
    static juce::OwnedArray<Connection> connections;
    return connections;
}

// Started bare, the helper prints its usage and exits with status 1; a file
// that does not, or cannot run at all, would only fail each launch later.
bool runsAsHelper (const juce::File& helper)
{
    if (! canRun (helper))
        return false;

    juce::ChildProcess bare;

    if (! bare.start (juce::StringArray (helper.getFullPathName()), 0))
        return false;

    if (! bare.waitForProcessToFinish (10000))
    {
        bare.kill();
        return false;
    }

    return bare.getExitCode() == 1;
}

void createConnections()
{
    const juce::File helper (getHelperExecutable());

    if (! helper.existsAsFile())
    {
        varloLog ("scan: no helper process found next to the plug-in - bundles will be opened in this process,"
                  " which is slower and holds the interface while it happens");
        return;
    }

    const auto n = connectionCountFor (juce::SystemStats::getNumCpus());

    for (int i = 0; i < n; ++i)
        pool().add (new Connection());

    varloLog ("scan: opening bundles in " + juce::String (n) + " helper process(es) - " + helper.getFullPathName());
}

juce::OwnedArray<Connection>& getConnections()
{
    [[maybe_unused]] static const bool created = []
    {
        createConnections();
        poolBuilt = true;
        return true;
    }();

    return pool();
}
}

int connectionCountFor (int logicalProcessors)
{
    return juce::jlimit (1, 4, logicalProcessors / 2);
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
    static const juce::String path = []
    {
        const auto found = findHelperExecutable();
        return found.isNotEmpty() && runsAsHelper (juce::File (found)) ? found : juce::String();
    }();

    return path;
}

int helperCount()
{
    return getConnections().size();
}

ScanResult scanBundle (int helperIndex, const juce::String& bundlePath, int timeoutMs, const StopPredicate& shouldStop)
{
    auto& connections = getConnections();

    if (helperIndex < 0 || helperIndex >= connections.size())
        return { ScanStatus::noHelper, {} };

    return connections.getUnchecked (helperIndex)->scan (bundlePath, timeoutMs, shouldStop);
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
