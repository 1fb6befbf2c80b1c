#pragma once

#include <juce_core/juce_core.h>

class VarloProcessor;

// A job on a processor's pool thread (roll, prefetch and catalogue work). Long
// work asks shouldStop() between its steps, so that destroying the processor,
// which interrupts the pool and waits for its job, ends promptly.
class ProcessorJob : public juce::ThreadPoolJob
{
public:
    ProcessorJob (const juce::String& name, VarloProcessor& owner);

    // The pool asked the job to end, the processor is gone, or the processor's
    // job generation has moved on since the job was made.
    bool shouldStop() const;

protected:
    juce::WeakReference<VarloProcessor> processor;
    const int generation;
};
