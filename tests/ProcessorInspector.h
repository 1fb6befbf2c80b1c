/*
 * Gives the tests reach into VarloProcessor's private members and inner operations through static
 * functions that take the processor by reference; the struct holds no state of its own. Each
 * exposed member comes back as a reference, so a test can both read and change it. The helpers
 * that touch the chain take chainLock before calling into the processor. That way a test's change
 * to slots or buffers happens under the same lock the processor's own chain code holds.
 */
#pragma once

#include "processor/VarloProcessor.h"

// The tests' view of VarloProcessor's members and inner operations.
struct VarloProcessorInspector
{
// Returns a reference, not a copy, so a test's write reaches the processor. The macro is undefined
// right after the list so the name stays inside this struct.
#define VARLO_EXPOSE(member) \
    static auto& member (VarloProcessor& p) { return p.member; }

    VARLO_EXPOSE (chainLock)
    VARLO_EXPOSE (slots)
    VARLO_EXPOSE (scratch)
    VARLO_EXPOSE (lastMessage)
    VARLO_EXPOSE (sampleRate)
    VARLO_EXPOSE (blockSize)
    VARLO_EXPOSE (prepared)
    VARLO_EXPOSE (nextSlotId)
    VARLO_EXPOSE (soloSlotId)
    VARLO_EXPOSE (soloBand)
    VARLO_EXPOSE (maxSlots)
    VARLO_EXPOSE (matchEnabled)
    VARLO_EXPOSE (matchRequest)
    VARLO_EXPOSE (matchWindowSeconds)
    VARLO_EXPOSE (matchFadeMs)
    VARLO_EXPOSE (floorGain)
    VARLO_EXPOSE (minGain)
    VARLO_EXPOSE (maxGain)
    VARLO_EXPOSE (settleMs)
    VARLO_EXPOSE (settleCapMs)
    VARLO_EXPOSE (arrivalMatch)
    VARLO_EXPOSE (arrivalFadeMs)
    VARLO_EXPOSE (arrivalHoldCapSeconds)
    VARLO_EXPOSE (listLock)
    VARLO_EXPOSE (pluginList)
    VARLO_EXPOSE (pluginListVersion)
    VARLO_EXPOSE (expandedSlotId)
    VARLO_EXPOSE (jobGeneration)
    VARLO_EXPOSE (adjusted)
    VARLO_EXPOSE (restoreLock)
    VARLO_EXPOSE (pendingSlots)
    VARLO_EXPOSE (pool)
    VARLO_EXPOSE (presetNames)
    VARLO_EXPOSE (presetListVersion)
    VARLO_EXPOSE (catalogueRequested)
    VARLO_EXPOSE (hostPlaying)
    VARLO_EXPOSE (prefetchLock)
    VARLO_EXPOSE (prefetched)

#undef VARLO_EXPOSE

    // Appends a slot holding `instance` (which may be null), as the chain
    // commands do, and prepares it when the processor is prepared.
    static Slot& addSlotWith (VarloProcessor& p, std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        // The lock is held across id assignment, push and rebuild, so no other holder of chainLock
        // sees the slot half-built.
        const juce::ScopedLock sl (p.chainLock);
        auto slot = std::make_unique<Slot>();
        // Post-increment hands out a fresh id each time: with nextSlotId at 3 the slot gets 3 and
        // the counter moves to 4.
        slot->id = p.nextSlotId++;
        slot->instance = std::move (instance);
        slot->state = slot->instance != nullptr ? slotReady : slotEmpty;

        // Only a live instance in a prepared processor is prepared here; an empty slot or an
        // unprepared processor skips it.
        if (slot->instance != nullptr && p.prepared)
            p.prepareSlot (*slot);

        p.slots.push_back (std::move (slot));
        // rebuildBuffers runs after the push, so it sees the chain with the new slot in it.
        p.rebuildBuffers();
        // The reference points at the Slot the unique_ptr owns, so a later growth of slots moves
        // only the pointer and the reference stays valid.
        return *p.slots.back();
    }

    static void prepareSlotDsp (VarloProcessor& p, Slot& slot)
    {
        const juce::ScopedLock sl (p.chainLock);
        p.prepareSlotDsp (slot);
    }

    // A roll job's report as it reaches the message thread: a choice, or a
    // failure with its message.
    static void postRollResult (VarloProcessor& p, int slotId, int generation,
                                std::optional<juce::PluginDescription> chosen, const juce::String& failure)
    {
        // Forwarded without taking chainLock, as the processor receives it.
        p.postRollResult (slotId, generation, std::move (chosen), failure);
    }

    static void rebuildBuffers (VarloProcessor& p)
    {
        const juce::ScopedLock sl (p.chainLock);
        p.rebuildBuffers();
    }
};
