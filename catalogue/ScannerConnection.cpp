#include "catalogue/ScannerConnection.h"
#include "catalogue/HelperProcess.h"
#include "catalogue/ScanProtocol.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"
#include "processor/XmlGuard.h"

#include <chrono>
#include <memory>

namespace varlo::scan
{
namespace
{
// The framework's ping time-out on this side, and how long a started helper
// has to say hello.
constexpr int launchTimeoutMs = 15000;

// How often a request that waits (for the connection, or for its answer)
// asks its stop test: closing must not wait for a bundle.
constexpr int waitSliceMs = 20;

// Far above the type list of any real bundle. The framework's connection has
// read the whole message into memory before it is handed over (it takes the
// size from the message's header), so the limit keeps a reply from the
// parser, not from memory.
constexpr size_t maxReplyBytes = 16 * 1024 * 1024;

juce::uint32 elapsedSince (juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}

juce::String nameForLog (const juce::String& bundlePath)
{
    return escapeForLog (platform::fileNameOf (bundlePath));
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
    // Another caller's bundle may keep the connection busy for a long while;
    // one that gives up meanwhile has started nothing.
    while (! requestLock.try_lock_for (std::chrono::milliseconds (waitSliceMs)))
        if (shouldStop())
            return { ScanStatus::noHelper, {} };

    const std::unique_lock<std::timed_mutex> rl (requestLock, std::adopt_lock);
    return request (bundlePath, timeoutMs, shouldStop);
}

ScanResult Connection::request (const juce::String& bundlePath, int timeoutMs, const StopPredicate& shouldStop)
{
    if (! startWorker (shouldStop))
        return { ScanStatus::noHelper, {} };

    {
        const juce::ScopedLock sl (resultsLock);
        pendingPath = bundlePath;
        results.clearQuick();
        reply = Reply::none;
        refusal = {};
    }

    replyEvent.reset();
    const auto killsBefore = killsForGood.load();

    if (! send (bundlePath))
    {
        killWorker();
        return { ScanStatus::noHelper, {} };
    }

    const auto start = juce::Time::getMillisecondCounter();

    while (! replyEvent.wait (waitSliceMs))
    {
        // The helper is busy inside the bundle and would keep the caller's
        // processor from going for as long as it takes: it is ended. Nothing
        // is known against the bundle.
        if (shouldStop.isGoing())
        {
            killWorker();
            requestInFlight = false;
            return { ScanStatus::abandoned, {} };
        }

        if (elapsedSince (start) >= (juce::uint32) timeoutMs)
        {
            varloLog ("scan: the helper did not answer for " + nameForLog (bundlePath)
                      + " within " + juce::String (timeoutMs / 1000) + "s - killing it");
            killWorker();
            requestInFlight = false;
            varloLog ("scan: helper killed; the next bundle starts a fresh one");
            return { ScanStatus::helperFailed, {} };
        }
    }

    Reply answer;
    juce::String why;
    juce::Array<juce::PluginDescription> types;
    {
        const juce::ScopedLock sl (resultsLock);
        answer = reply;
        why = refusal;
        types = results;
    }

    if (answer == Reply::refused)
    {
        // A helper that sends what cannot be read is not trusted with the next bundle.
        varloLog ("scan: refused the helper's reply for " + nameForLog (bundlePath) + " - " + why + "; killing it");
        killWorker();
    }

    requestInFlight = false;

    if (answer == Reply::types)
        return { ScanStatus::opened, types };

    // Lost because the host killed every helper meanwhile, not by the helper's doing.
    if (answer == Reply::none && killsForGood.load() != killsBefore)
        return { ScanStatus::abandoned, {} };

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
            if (shouldStop())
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

        if (shouldStop())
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
    letGoOfHelperProcess();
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
        endChildProcess (helperProcessId, juce::File (getHelperExecutable()));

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

// The framework exposes neither the process it launched nor its pipe, so the
// id comes from the helper itself, which runs plug-ins: it is believed only
// for a process this one started from the helper's file that no other
// connection holds. A helper whose id is not believed still works; it is
// only never ended by that id.
void Connection::holdHelperProcess (int processId)
{
    letGoOfHelperProcess();

    if (isChildRunning (processId, juce::File (getHelperExecutable())) && holdProcessId (processId))
    {
        helperProcessId = processId;
        return;
    }

    varloLog ("scan: a helper gave its process as " + juce::String (processId)
              + ", which is not a helper this process started - it will not be ended by that id");
}

void Connection::letGoOfHelperProcess()
{
    if (const auto held = helperProcessId.exchange (0); held > 0)
        releaseProcessId (held);
}

void Connection::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    std::unique_ptr<juce::XmlElement> document;
    juce::String why;

    if (message.getSize() > maxReplyBytes)
        why = juce::String ((juce::int64) message.getSize()) + " bytes, above the limit of "
            + juce::String ((juce::int64) maxReplyBytes);
    else if (document = xml::parse (protocol::fromPayload (message)); document == nullptr)
        why = "not XML that is safe to parse";

    const juce::ScopedLock sl (resultsLock);

    if (document != nullptr)
    {
        if (const auto processId = protocol::helloProcessId (*document))
        {
            holdHelperProcess (*processId);
            running = true;
            helloEvent.signal();
            return;
        }
    }

    // Only a request waiting for its answer can be ended by what came.
    if (! requestInFlight || reply != Reply::none)
        return;

    if (document == nullptr)
    {
        reply = Reply::refused;
        refusal = why;
        replyEvent.signal();
        return;
    }

    auto types = protocol::typesOfReply (*document, pendingPath);

    if (! types.has_value())
        return;

    results = std::move (*types);
    reply = Reply::types;
    replyEvent.signal();
}

void Connection::handleConnectionLost()
{
    {
        const juce::ScopedLock sl (resultsLock);
        results.clearQuick();
        running = false;

        // Once the framework has collected the process its id may be reused.
        letGoOfHelperProcess();
    }

    replyEvent.signal();
    helloEvent.signal();
}
}
