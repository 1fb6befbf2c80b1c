// VarloProcessor: what the chain already holds, as a roll weighs it.

#include "processor/VarloProcessor.h"
#include "roll/WeightedPick.h"

// Works under chainLock so slots cannot change during the walk; skips the excluded slot and any
// slot that is not ready.
varlo::roll::ChainContext VarloProcessor::getChainContext (int excludedSlotId)
{
    varlo::roll::ChainContext context;
    const juce::ScopedLock sl (chainLock);

    for (const auto& slot : slots)
    {
        if (slot->id == excludedSlotId || slot->state != slotReady)
            continue;

        // Kinds get one entry per slot, so repeats are counted; makers are kept once each, and
        // only when non-empty.
        context.kinds.add (varlo::roll::kindOf (slot->description));

        if (const auto maker = varlo::roll::makerKeyOf (slot->description); maker.isNotEmpty())
            context.makers.addIfNotAlreadyThere (maker);
    }

    return context;
}
