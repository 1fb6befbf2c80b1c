#include "scanner/ScannerWorker.h"
#include "catalogue/ScanProtocol.h"
#include "processor/Settings.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

ScannerWorker::~ScannerWorker()
{
    cancelPendingUpdate();
}

void ScannerWorker::handleConnectionMade()
{
    // The host counts this helper as started only once this arrives; the id
    // lets it end the process should the message thread hang in a plug-in.
    sendMessageToCoordinator (varlo::scan::protocol::toPayload (varlo::scan::protocol::helloText ((int) ::getpid())));
}

void ScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    {
        const juce::ScopedLock sl (queueLock);
        queue.add (varlo::scan::protocol::fromPayload (message));
    }

    triggerAsyncUpdate();
}

void ScannerWorker::handleConnectionLost()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::JUCEApplicationBase::quit();
        return;
    }

    // Called on the pipe thread once nothing has come from the host for the
    // worker's time-out (the host is gone or has let go of this helper). The
    // message thread may be stuck inside a plug-in and would never act on a
    // quit, so the process ends here.
    ::_exit (0);
}

void ScannerWorker::handleAsyncUpdate()
{
    const juce::ScopedLock sl (queueLock);

    while (! queue.isEmpty())
    {
        const auto path = queue[0];
        queue.remove (0);

        const juce::ScopedUnlock ul (queueLock);

        const auto crashOn = varlo::settings::text ("VARLO_SCANNER_CRASH_ON").trim();

        if (crashOn.isNotEmpty() && path.containsIgnoreCase (crashOn))
        {
            std::cerr << "VarloScanner: dying on " << path.toStdString() << " as asked (VARLO_SCANNER_CRASH_ON)" << std::endl;
            std::abort();
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, path);

        // A failed send means the host has gone; the lost connection ends
        // this process.
        sendMessageToCoordinator (varlo::scan::protocol::toPayload (varlo::scan::protocol::replyText (path, types)));
    }
}
