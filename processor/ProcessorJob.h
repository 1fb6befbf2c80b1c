#pragma once

#include "catalogue/StopPredicate.h"

#include <juce_core/juce_core.h>

class VarloProcessor;

// A job on a processor's pool thread (roll, prefetch and catalogue work). Long
// work asks shouldStop() between its steps, so that destroying the processor,
// which interrupts the pool and waits for its job, ends promptly.
class ProcessorJob : public juce::ThreadPoolJob
{
public:
    // Which changes make a job give up besides the pool's exit request and
    // the processor going away. Work that must finish whatever happens to the
    // chain (cataloguing) ignores chain changes.
    enum class StopOn { chainChange, destructionOnly };

    ProcessorJob (const juce::String& name, VarloProcessor& owner, StopOn = StopOn::chainChange);

    // The pool asked the job to end, the processor is gone, or (for work tied
    // to the chain) the processor's job generation has moved on since the job
    // was made.
    bool shouldStop() const;

    // The pool asked the job to end or the processor is gone: the processor
    // is going, and a helper process busy for the job may be ended.
    bool isGoing() const;

    // shouldStop() for the catalogue's work, with isGoing() as the reason
    // that lets it end a helper; or a test of the job's own that gives up,
    // with the same reason.
    varlo::catalogue::StopPredicate stopTest() const;
    varlo::catalogue::StopPredicate stopTest (varlo::catalogue::StopPredicate::Test givesUp) const;

protected:
    juce::WeakReference<VarloProcessor> processor;
    const int generation;
    const StopOn stopOn;
};
