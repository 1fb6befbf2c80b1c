#pragma once

#include <juce_events/juce_events.h>

#include <optional>

// Hosted VST3 effects lock the message manager inside prepareToPlay,
// releaseResources and their state calls. A thread other than the message
// thread that holds chainLock across such a call while the message thread
// waits for chainLock would deadlock, so such a thread takes the message
// manager lock first, before chainLock. On the message thread this is nothing.
class MessageThreadAccess
{
public:
    MessageThreadAccess()
    {
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            if (! mm->isThisTheMessageThread())
                lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadAccess)
};
