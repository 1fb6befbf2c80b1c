#include "catalogue/ScannerConnection.h"
#include "catalogue/HelperProcess.h"
#include "catalogue/ScanProtocol.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"

#include <memory>

namespace varlo::scan
{
namespace
{
// The framework's ping time-out on this side, and how long a started helper
// has to say hello.
constexpr int launchTimeoutMs = 15000;

bool wantsToStop (const StopPredicate& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

juce::uint32 elapsedSince (juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}

// Shared by a request that waits for a launch and the launch it posts to the
// message thread; whichever lets go last frees it.
struct LaunchJob
{
    juce::WaitableEvent done;
    std::atomic<bool> abandoned { false };
    int killsForGood = 0;       // when the start was asked for
    bool started = false, superseded = false;
    juce::uint32 launchedAt = 0;
};
}

Connection::~Connection()
{
    killWorker();
}

ScanResult Connection::scan (const juce::String& bundlePath, int timeoutMs, const StopPredicate& shouldStop)
{
    const juce::ScopedLock rl (requestLock);

    if (! startWorker (shouldStop))
        return { ScanStatus::noHelper, {} };

    {
        const juce::ScopedLock sl (resultsLock);
        pendingPath = bundlePath;
        results.clearQuick();
        hasResults = false;
    }

    replyEvent.reset();

    if (! send (bundlePath))
    {
        killWorker();
        return { ScanStatus::noHelper, {} };
    }

    if (replyEvent.wait (timeoutMs))
    {
        requestInFlight = false;

        const juce::ScopedLock sl (resultsLock);

        if (hasResults)
            return { ScanStatus::opened, results };

        return { ScanStatus::helperFailed, {} };
    }

    varloLog ("scan: the helper did not answer for " + platform::fileNameOf (bundlePath)
              + " within " + juce::String (timeoutMs / 1000) + "s - killing it");
    killWorker();
    requestInFlight = false;
    varloLog ("scan: helper killed; the next bundle starts a fresh one");
    return { ScanStatus::helperFailed, {} };
}

bool Connection::startWorker (const StopPredicate& shouldStop)
{
    if (running)
        return true;

    const juce::File helper (getHelperExecutable());

    if (! helper.existsAsFile())
        return false;

    if (! canRun (helper))
    {
        logStartFailure();
        return false;
    }

    switch (launch (shouldStop))
    {
        case Launch::started:   return true;
        case Launch::abandoned: return false;
        case Launch::failed:    break;
    }

    logStartFailure();
    killWorker();
    return false;
}

// The framework's child-process bookkeeping is changed by its own timer on the
// message thread without a lock, so helpers are started there and nowhere
// else; the request waits for that, then for the helper's hello.
Connection::Launch Connection::launch (const StopPredicate& shouldStop)
{
    auto job = std::make_shared<LaunchJob>();
    job->killsForGood = killsForGood;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        job->started = launchHere();
        job->launchedAt = juce::Time::getMillisecondCounter();
    }
    else
    {
        const auto posted = juce::MessageManager::callAsync ([this, job]
        {
            if (job->abandoned)
            {
                // The caller has gone; so, perhaps, has the pool.
            }
            else if (job->killsForGood != killsForGood)
            {
                job->superseded = true;
            }
            else
            {
                job->started = launchHere();
                job->launchedAt = juce::Time::getMillisecondCounter();
            }

            job->done.signal();
        });

        if (! posted)
            return Launch::failed;

        while (! job->done.wait (100))
        {
            if (wantsToStop (shouldStop))
            {
                job->abandoned = true;
                return Launch::abandoned;
            }
        }
    }

    if (job->superseded)
        return Launch::abandoned;

    if (! job->started)
        return Launch::failed;

    // A helper that cannot run at all still counts as launched to the
    // framework, so only its hello shows that it is there.
    while (! helloEvent.wait (100))
    {
        if (elapsedSince (job->launchedAt) >= (juce::uint32) launchTimeoutMs)
            return Launch::failed;

        if (wantsToStop (shouldStop))
            return Launch::abandoned;
    }

    return running ? Launch::started : Launch::failed;
}

bool Connection::launchHere()
{
    const juce::ScopedLock cl (coordinatorLock);

    // The framework's launch kills a helper left over, which reports a lost
    // connection; that must come before the hello of the new one is awaited.
    killWorkerProcess();
    running = false;
    helperProcessId = 0;
    helloEvent.reset();

    // Nobody reads the helper's output, so it goes nowhere rather than into
    // a pipe that fills up and blocks a talkative plug-in.
    return launchWorkerProcess (juce::File (getHelperExecutable()), protocol::workerId, launchTimeoutMs, 0);
}

bool Connection::send (const juce::String& bundlePath)
{
    const juce::ScopedLock cl (coordinatorLock);

    // Not running: the helper was killed or lost since it was started.
    if (! running)
        return false;

    requestInFlight = true;

    if (sendMessageToWorker (protocol::toPayload (bundlePath)))
        return true;

    requestInFlight = false;
    return false;
}

void Connection::killWorker()
{
    const juce::ScopedLock cl (coordinatorLock);

    if (requestInFlight)
        endChildProcess (helperProcessId);

    killWorkerProcess();
    running = false;
}

void Connection::killForGood()
{
    ++killsForGood;
    killWorker();
}

void Connection::logStartFailure()
{
    varloLog ("scan: could not start the helper at " + getHelperExecutable()
              + " - falling back to opening bundles in this process");
}

void Connection::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const auto document = juce::parseXML (protocol::fromPayload (message));

    if (document == nullptr)
        return;

    const juce::ScopedLock sl (resultsLock);

    if (const auto processId = protocol::helloProcessId (*document))
    {
        helperProcessId = *processId;
        running = true;
        helloEvent.signal();
        return;
    }

    auto types = protocol::typesOfReply (*document, pendingPath);

    if (! types.has_value())
        return;

    results = std::move (*types);
    hasResults = true;
    replyEvent.signal();
}

void Connection::handleConnectionLost()
{
    {
        const juce::ScopedLock sl (resultsLock);
        results.clearQuick();
        hasResults = false;
        running = false;

        // Once the framework has collected the process its id may be reused.
        helperProcessId = 0;
    }

    replyEvent.signal();
    helloEvent.signal();
}
}
