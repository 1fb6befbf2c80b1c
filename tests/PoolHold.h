#pragma once

#include "tests/ProcessorInspector.h"

#include <memory>

namespace varlo::test
{
// Keeps a processor's pool thread busy until released or until the pool asks
// its jobs to end (the processor's destruction), so that work queued behind
// it, such as a roll's search, waits for the test instead of racing it.
class PoolHold
{
public:
    explicit PoolHold (VarloProcessor& p)
    {
        VarloProcessorInspector::pool (p).addJob (new Job (released), true);
    }

    void release() { released->signal(); }

private:
    using Event = std::shared_ptr<juce::WaitableEvent>;

    struct Job final : juce::ThreadPoolJob
    {
        explicit Job (Event e) : ThreadPoolJob ("test hold"), event (std::move (e)) {}

        JobStatus runJob() override
        {
            while (! event->wait (20) && ! shouldExit()) {}
            return jobHasFinished;
        }

        const Event event;
    };

    const Event released = std::make_shared<juce::WaitableEvent> (true);
};
}
