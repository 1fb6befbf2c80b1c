#pragma once

#include "catalogue/ScannerPool.h"

#include <atomic>
#include <mutex>

namespace varlo::scan
{
// One helper connection of the pool: the coordinator end of one VarloScanner
// process's pipe.
//
// Locks: `requestLock` is held by a request for its whole length, its start
// and wait included; a request waiting for it asks its stop test meanwhile.
// `resultsLock` guards what the pipe thread hands over. `coordinatorLock`
// guards the framework's coordinator (launch, send, kill) and is never held
// while anything is waited for, so killing the helpers from the message
// thread never waits for a request.
class Connection final : public juce::ChildProcessCoordinator
{
public:
    Connection() = default;
    ~Connection() override;

    ScanResult scan (const juce::String& bundlePath, int timeoutMs, const StopPredicate& shouldStop);

    // Whether a helper runs on this connection, started now if it was not.
    bool startWorker (const StopPredicate& shouldStop);

    // Drops the helper; should a request be waiting for it, its process is
    // ended too, since a helper stuck in a plug-in ignores the kill message.
    void killWorker();

    // As killWorker, and a start already asked of the message thread does
    // not happen: every helper is to be gone once this returns. A request
    // waiting for its helper ends as abandoned.
    void killForGood();

    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    enum class Launch { started, failed, abandoned };

    // What came back for the request in flight.
    enum class Reply { none, types, refused };

    ScanResult request (const juce::String& bundlePath, int timeoutMs, const StopPredicate& shouldStop);
    Launch launch (const StopPredicate& shouldStop);
    bool launchHere();
    bool send (const juce::String& bundlePath);
    void logStartFailure();

    // Takes the process id a helper reported as the one to end, if it is this
    // connection's helper; lets go of the id held before.
    void holdHelperProcess (int processId);
    void letGoOfHelperProcess();

    std::timed_mutex requestLock;
    juce::CriticalSection resultsLock, coordinatorLock;

    juce::String pendingPath;                       // kept after the request ends
    juce::Array<juce::PluginDescription> results;
    Reply reply = Reply::none;
    juce::String refusal;                           // why a reply was refused
    juce::WaitableEvent replyEvent { true };        // manual reset
    std::atomic<bool> running { false };

    juce::WaitableEvent helloEvent { true };        // the helper connected, or the connection was lost
    std::atomic<int> helperProcessId { 0 };         // held from the hello; 0 when none is, or the connection is lost
    std::atomic<bool> requestInFlight { false };
    std::atomic<int> killsForGood { 0 };

    // Lives in the process-wide pool until the process ends, after the
    // framework's leak counters are gone.
    JUCE_DECLARE_NON_COPYABLE (Connection)
};
}
