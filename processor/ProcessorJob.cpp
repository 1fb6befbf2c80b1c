#include "processor/ProcessorJob.h"
#include "processor/VarloProcessor.h"

ProcessorJob::ProcessorJob (const juce::String& name, VarloProcessor& owner)
    : ThreadPoolJob (name), processor (&owner), generation (owner.getJobGeneration())
{
}

bool ProcessorJob::shouldStop() const
{
    if (shouldExit())
        return true;

    auto* owner = processor.get();
    return owner == nullptr || owner->getJobGeneration() != generation;
}
