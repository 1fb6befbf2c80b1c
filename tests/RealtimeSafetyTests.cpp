// The audio thread never allocates, never waits for a lock and never logs.
// Allocation and lock calls are counted on the calling thread while armed.

#include "processor/VarloLog.h"
#include "tests/ChainHarness.h"
#include "tests/FakeInstance.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local int allocations = 0;
thread_local int waitingLocks = 0;
}

void* operator new (std::size_t size)
{
    if (armed)
        ++allocations;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = (Lock) dlsym (RTLD_NEXT, "pthread_mutex_lock");

    if (armed)
        ++waitingLocks;

    return real (mutex);
}

using namespace varlo::test;

namespace
{
struct Counts
{
    int allocations = 0, waitingLocks = 0;
};

Counts countWhile (const std::function<void()>& work)
{
    allocations = waitingLocks = 0;
    armed = true;
    work();
    armed = false;
    return { allocations, waitingLocks };
}

// A chain that exercises every path of the audio thread: whole-band, split
// and soloed slots, the chain stage, and a block longer than prepared.
void buildBusyChain (ChainHarness& chain, const std::function<int()>& addEffect)
{
    addEffect();
    const auto split = addEffect();
    const auto soloed = addEffect();
    addEffect();
    chain.processor.setSlotBands (split, 300.0f, 3000.0f, 5, 12);
    chain.processor.setSolo (soloed, 2);

    // Let the arrivals finish and the effects do their one-time work.
    for (int block = 0; block < 200; ++block)
        chain.run (sineBlock (0.3f, 2, 512, 440.0, 48000.0, block * 512));

    pump (100);
}

Counts countBlocks (ChainHarness& chain)
{
    juce::AudioBuffer<float> buffer (2, 512), oversized (2, 1500);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    Counts total;

    for (int block = 0; block < 50; ++block)
    {
        buffer.makeCopyOf (sineBlock (0.3f, 2, 512, 440.0, 48000.0, block * 512), true);
        oversized.makeCopyOf (sineBlock (0.3f, 2, 1500), true);
        midi.clear();

        const auto counts = countWhile ([&]
        {
            chain.processor.processBlock (buffer, midi);
            chain.processor.processBlock (oversized, midi);
        });

        total.allocations += counts.allocations;
        total.waitingLocks += counts.waitingLocks;
    }

    return total;
}
}

TEST (RealtimeSafety, WithHostedVst3EffectsProcessBlockAllocatesNothingAndLogsNothing)
{
    ChainHarness chain;
    const Effect effects[] { Effect::gain, Effect::latency, Effect::mono, Effect::midi };
    int next = 0;
    buildBusyChain (chain, [&] { return chain.add (effects[next++]); });
    setGainDb (chain.instance (chain.processor.getChainSnapshot().slots[0].id), 6.0f);

    const auto logSize = getLogFile().getSize();

    // The framework's VST3 hosting and the hosted effects take locks of their
    // own inside each effect's processBlock; those are theirs, not the chain's.
    EXPECT_EQ (countBlocks (chain).allocations, 0);
    EXPECT_EQ (getLogFile().getSize(), logSize);
}

TEST (RealtimeSafety, TheChainItselfTakesNoLockThatWaits)
{
    ChainHarness chain;
    buildBusyChain (chain, [&]
    {
        auto& slot = VarloProcessorInspector::addSlotWith (chain.processor, std::make_unique<FakeInstance> (2, 2));
        return slot.id;
    });

    const auto counts = countBlocks (chain);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.waitingLocks, 0);
}

TEST (RealtimeSafety, ReportsFromTheAudioThreadAreOnlyFlags)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    auto& slot = VarloProcessorInspector::addSlotWith (chain.processor, std::make_unique<FakeInstance> (2, 2));
    slot.nonFiniteReported = false; // as if a block had just been dropped

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    chain.run (silence());
    pump (50);

    // The ceiling and a parameter report, raised on this thread.
    const auto counts = countWhile ([&]
    {
        buffer.makeCopyOf (sineBlock (3.0f), true);
        chain.processor.processBlock (buffer, midi);
        chain.processor.audioProcessorParameterChanged (slot.instance.get(), 0, 0.5f);
    });

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.waitingLocks, 0);
    EXPECT_TRUE (pumpUntil ([] { return logContains ("clamped to +6 dBFS"); }));
}
