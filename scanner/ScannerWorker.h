#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The helper's end of the pipe. Requests arrive on the framework's pipe
// thread and are only queued there; the message thread opens each bundle and
// sends its reply, one at a time in arrival order, so a plug-in that hangs or
// crashes while it is opened takes this process with it and nothing else.
class ScannerWorker final : public juce::ChildProcessWorker,
                            private juce::AsyncUpdater
{
public:
    ~ScannerWorker() override;

    void handleConnectionMade() override;
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    void handleAsyncUpdate() override;

    juce::CriticalSection queueLock;
    juce::StringArray queue;     // bundle paths received and not yet answered, oldest first
};
