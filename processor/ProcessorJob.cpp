/*
 * Ties a pool job to its processor through a weak reference and the job generation read when the
 * job is made. shouldStop and isGoing are both derived from these two, and stopTest wraps them for
 * catalogue work.
 */
#include "processor/ProcessorJob.h"
#include "processor/VarloProcessor.h"

ProcessorJob::ProcessorJob (const juce::String& name, VarloProcessor& owner, StopOn when)
    : ThreadPoolJob (name), processor (&owner), generation (owner.getJobGeneration()), stopOn (when)
{
}

bool ProcessorJob::shouldStop() const
{
    if (shouldExit())
        return true;

    auto* owner = processor.get();

    if (owner == nullptr)
        return true;

    // Only chain-tied jobs compare generations. A job made at generation 4 stops once the
    // processor reports 5.
    return stopOn == StopOn::chainChange && owner->getJobGeneration() != generation;
}

bool ProcessorJob::isGoing() const
{
    return shouldExit() || processor.get() == nullptr;
}

varlo::catalogue::StopPredicate ProcessorJob::stopTest() const
{
    return stopTest ([this] { return shouldStop(); });
}

varlo::catalogue::StopPredicate ProcessorJob::stopTest (varlo::catalogue::StopPredicate::Test givesUp) const
{
    return { std::move (givesUp), [this] { return isGoing(); } };
}
