// The audio thread never allocates, never waits for a lock and never logs.
// Allocation and lock calls are counted on the calling thread while armed.
//
// A normal build counts allocations by replacing operator new, and malloc,
// calloc and realloc, through which the framework's buffers and arrays
// allocate. AddressSanitizer replaces those functions itself and dies while
// the program starts when the program replaces them too, so a sanitized build
// leaves them alone and counts through the sanitizer's allocation hook, which
// its allocator calls for every heap allocation (operator new and the C
// functions alike) on the allocating thread.

#include "processor/VarloLog.h"
#include "tests/ChainHarness.h"
#include "tests/FakeInstance.h"
#include "catalogue/SanitizerBuild.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <thread>

namespace
{
thread_local bool armed = false;
thread_local int allocations = 0;
thread_local int waitingLocks = 0;
}

#if VARLO_ADDRESS_SANITIZED

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
void countAllocation (const volatile void*, std::size_t)
{
    if (armed)
        ++allocations;
}

void ignoreRelease (const volatile void*) {}

const bool countingInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, ignoreRelease) != 0;

// Said in every counting test's output, so a reader of a sanitized run knows
// what its figures rest on.
void sayHowAllocationsAreCounted()
{
    std::cout << "[   NOTE   ] sanitized build: malloc, calloc, realloc and operator new are not replaced here;"
                 " allocations are counted through AddressSanitizer's allocation hook"
              << (countingInstalled ? "" : ", which could NOT be installed") << std::endl;
}
}

#else

// The C library's own entry points, which the ones below hand on to.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    if (armed)
        ++allocations;

    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (armed)
        ++allocations;

    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    if (armed)
        ++allocations;

    return __libc_realloc (p, size);
}

void* operator new (std::size_t size)
{
    if (armed)
        ++allocations;

    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
constexpr bool countingInstalled = true;
void sayHowAllocationsAreCounted() {}
}

#endif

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
    int allocations = 0, waitingLocks = 0, blocks = 0;
};

Counts countWhile (const std::function<void()>& work)
{
    sayHowAllocationsAreCounted();
    allocations = waitingLocks = 0;
    armed = true;
    work();
    armed = false;
    return { allocations, waitingLocks, 1 };
}

// A host's audio thread: runs blocks (and now and then one longer than
// prepared) on a thread of its own until stopped, counting what processBlock
// does there.
class AudioThread
{
public:
    explicit AudioThread (VarloProcessor& p) : processor (p), thread ([this] { run(); }) { sayHowAllocationsAreCounted(); }
    ~AudioThread() { stop(); }

    Counts stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();

        return counts;
    }

    // Lets the message thread run until the audio thread has done some more blocks.
    void waitForBlocks (int more)
    {
        const auto target = blocks.load() + more;
        ASSERT_TRUE (pumpUntil ([&] { return blocks.load() >= target; }, 20000));
    }

    // The same, with the message thread kept still: nothing it does (a match
    // report, a timer) lands among what the blocks do.
    void waitForBlocksAlone (int more)
    {
        const auto target = blocks.load() + more;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (blocks.load() < target && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        ASSERT_GE (blocks.load(), target);
    }

private:
    void run()
    {
        const auto source = sineBlock (0.3f, 2, 1500, 440.0);
        juce::AudioBuffer<float> buffer (2, 512), oversized (2, 1500);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        for (int block = 0; running; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                buffer.copyFrom (ch, 0, source, ch, 0, 512);
                oversized.copyFrom (ch, 0, source, ch, 0, 1500);
            }

            midi.clear();
            allocations = waitingLocks = 0;
            armed = true;
            processor.processBlock (buffer, midi);

            if (block % 8 == 0)
                processor.processBlock (oversized, midi);

            armed = false;
            counts.allocations += allocations;
            counts.waitingLocks += waitingLocks;
            ++counts.blocks;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    VarloProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    Counts counts;
    std::thread thread;
};

// Changes the chain on the message thread while `audio` runs blocks: bands,
// solo, bypass, order, matching, a new effect and a removal, each given time
// to be heard. Every path of the audio thread is taken: whole-band, split and
// soloed slots, arrival measuring, the chain stage and oversized blocks.
void changeTheChainWhileItPlays (ChainHarness& chain, AudioThread& audio, const std::function<int()>& addEffect)
{
    auto& p = chain.processor;
    const auto first = addEffect();
    const auto second = addEffect();
    audio.waitForBlocks (20);

    p.setSlotBands (second, 300.0f, 3000.0f, 5, 12);
    audio.waitForBlocks (10);
    p.setSolo (first, 2);
    audio.waitForBlocks (10);
    p.setSlotBands (first, 150.0f, 1500.0f, 2, 24);
    audio.waitForBlocks (10);
    p.setSolo (0, 0);
    p.setSlotBypassed (second, true);
    audio.waitForBlocks (10);
    p.setSlotBypassed (second, false);
    p.moveSlot (second, -1);
    audio.waitForBlocks (10);
    p.recalibrate();
    p.setMatchEnabled (false);
    audio.waitForBlocks (10);
    p.setMatchEnabled (true);
    const auto third = addEffect();
    p.setSlotBands (third, 200.0f, 2000.0f, 6, 6);
    audio.waitForBlocks (20);
    p.removeSlot (first);
    audio.waitForBlocks (20);
}
}

TEST (RealtimeSafety, WithHostedVst3EffectsTheAudioThreadAllocatesNothingAndLogsNothing)
{
    ChainHarness chain;
    const Effect effects[] { Effect::gain, Effect::latency, Effect::mono, Effect::midi };
    int next = 0;

    // Loading an effect logs on the message thread; what is counted is what
    // the blocks do.
    AudioThread audio (chain.processor);
    changeTheChainWhileItPlays (chain, audio, [&] { return chain.add (effects[next++ % 4]); });
    pump (100);

    const auto logSize = getLogFile().getSize();
    audio.waitForBlocksAlone (50);
    const auto counts = audio.stop();

    // The framework's VST3 hosting and the hosted effects take locks of their
    // own inside each effect's processBlock; those are theirs, not the chain's.
    EXPECT_GT (counts.blocks, 100);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (getLogFile().getSize(), logSize);
}

TEST (RealtimeSafety, TheChainItselfTakesNoLockThatWaitsAndAllocatesNothing)
{
    // In-process effects, which take no locks of their own; one has 32
    // channels, more than a buffer view holds without allocating.
    ChainHarness chain;
    AudioThread audio (chain.processor);
    int next = 0;

    changeTheChainWhileItPlays (chain, audio, [&]
    {
        const auto channels = next++ == 1 ? 32 : 2;
        auto& slot = VarloProcessorInspector::addSlotWith (chain.processor, std::make_unique<FakeInstance> (channels, channels));
        return slot.id;
    });

    const auto counts = audio.stop();
    EXPECT_GT (counts.blocks, 100);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.waitingLocks, 0);
}

TEST (RealtimeSafety, TheCountsSeeWhatTheFrameworksBuffersDo)
{
    // The framework's buffers allocate through malloc: a view of 32 channels
    // and a resized buffer must both be counted.
    ASSERT_TRUE (countingInstalled);
    float data[32][8] {};
    float* pointers[32];

    for (int i = 0; i < 32; ++i)
        pointers[i] = data[i];

    juce::AudioBuffer<float> grown (2, 8);
    const auto counts = countWhile ([&]
    {
        const juce::AudioBuffer<float> view (pointers, 32, 8);
        grown.setSize (2, 4096);
    });

    EXPECT_EQ (counts.allocations, 2);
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
    buffer.makeCopyOf (sineBlock (3.0f), true);
    const auto counts = countWhile ([&]
    {
        chain.processor.processBlock (buffer, midi);
        chain.processor.audioProcessorParameterChanged (slot.instance.get(), 0, 0.5f);
    });

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.waitingLocks, 0);
    EXPECT_TRUE (pumpUntil ([] { return logContains ("clamped to +6 dBFS"); }));
}
