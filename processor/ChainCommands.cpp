// VarloProcessor: the commands that change the chain (message thread) and the
// snapshot through which the editor reads it.

#include "processor/VarloProcessor.h"
#include "processor/Levels.h"
#include "processor/VarloLog.h"

#include <cmath>

namespace
{
bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

}

Slot* VarloProcessor::findSlot (int slotId)
{
    for (auto& slot : slots)
        if (slot->id == slotId)
            return slot.get();

    return nullptr;
}

int VarloProcessor::indexOfSlot (int slotId) const
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->id == slotId)
            return (int) i;

    return -1;
}

//==============================================================================
void VarloProcessor::rollIfEmpty()
{
    {
        const juce::ScopedLock sl (chainLock);

        if (! slots.empty())
            return;
    }

    if (restorePending.load())
        return;

    // The chain is also empty when the host's state was refused; a roll
    // there would be saved over the host's chain.
    bool idle = false;
    {
        const juce::ScopedLock sl (restoreLock);
        idle = loadQueue.empty() && pendingSlots.empty() && ! loadInFlight && refusedState.isEmpty();
    }

    if (idle)
        roll (0);
}

void VarloProcessor::roll (int slotId)
{
    if (! onMessageThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<VarloProcessor> (this), slotId]
        {
            if (auto* p = weak.get())
                p->roll (slotId);
        });
        return;
    }

    const auto generation = beginSlotWork (slotId, true);

    if (! generation)
        return;

    rollStartMs = juce::Time::getMillisecondCounter();
    varloLog ("---- roll requested for slot " + juce::String (slotId) + " (gen " + juce::String (*generation) + ") ----");
    sendSynchronousChangeMessage();

    ++rollsRequested;

    if (const auto waiting = takePrefetchedPick())
    {
        varloLog ("roll: using prefetched " + inQuotes (waiting->name) + " - no search needed");
        loadAfterSpin (slotId, *waiting, *generation);
        return;
    }

    queueRollJob (slotId, *generation);
}

void VarloProcessor::pick (int slotId, int listIndex, int listVersion)
{
    if (! onMessageThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<VarloProcessor> (this), slotId, listIndex, listVersion]
        {
            if (auto* p = weak.get())
                p->pick (slotId, listIndex, listVersion);
        });
        return;
    }

    juce::PluginDescription entry;
    {
        const juce::ScopedLock sl (listLock);

        if (listVersion != pluginListVersion.load() || listIndex < 0 || listIndex >= pluginList.size())
        {
            varloLog ("pick: ignored - list version " + juce::String (listVersion)
                      + " is not the current " + juce::String (pluginListVersion.load()));
            return;
        }

        entry = pluginList.getReference (listIndex);
    }

    const auto generation = beginSlotWork (slotId, false);

    if (! generation)
        return;

    varloLog ("---- pick " + inQuotes (entry.name) + " for slot " + juce::String (slotId)
              + " (gen " + juce::String (*generation) + ") ----");
    sendSynchronousChangeMessage();

    loadIntoSlot (slotId, entry, {}, false, *generation);
}

std::optional<int> VarloProcessor::beginSlotWork (int& slotId, bool rolling)
{
    if (slotId == 0)
    {
        slotId = addSlot();

        if (slotId == 0)
        {
            sendChangeMessage(); // the snapshot carries the chain-full message
            return std::nullopt;
        }

        expandedSlotId = slotId;
    }

    {
        const juce::ScopedLock sl (chainLock);

        if (findSlot (slotId) == nullptr)
            return std::nullopt;
    }

    // Only a command that changes the chain lets a refused state go; a stale
    // one, for a slot that has gone, keeps it. (Never under the chain lock.)
    forgetRefusedState();

    const juce::ScopedLock sl (chainLock);
    auto* slot = findSlot (slotId);

    if (slot == nullptr)
        return std::nullopt;

    if (rolling)
        slot->state = slotRolling;

    // The user chose something else for a slot that was waiting for its
    // restored effect.
    slot->restoredFrom.reset();
    slot->message.clear();
    lastMessage.clear();
    return ++slot->generation;
}

int VarloProcessor::addSlot()
{
    const juce::ScopedLock sl (chainLock);

    if ((int) slots.size() < maxSlots)
    {
        auto slot = std::make_unique<Slot>();
        slot->id = nextSlotId++;
        const auto id = slot->id;
        slots.push_back (std::move (slot));
        lastMessage.clear();
        return id;
    }

    lastMessage = "The varlo is full - " + juce::String (maxSlots) + " slots is the limit.";
    varloLog ("varlo: add refused, already at " + juce::String (maxSlots) + " slots");
    return 0;
}

void VarloProcessor::removeSlot (int slotId)
{
    std::unique_ptr<juce::AudioPluginInstance> old;
    juce::String name;

    {
        const juce::ScopedLock sl (chainLock);
        const auto index = indexOfSlot (slotId);

        if (index < 0)
            return;

        auto& slot = *slots[(size_t) index];
        ++slot.generation;
        name = slot.description.name;

        if (slot.instance != nullptr)
        {
            slot.instance->removeListener (this);

            if (prepared)
                slot.instance->releaseResources();

            old = std::move (slot.instance);
        }

        slots.erase (slots.begin() + index);
    }

    if (expandedSlotId.load() == slotId)
        expandedSlotId = 0;

    // A removed soloed slot would leave an id that matches nothing and keep
    // chain matching off for good.
    if (soloSlotId.load() == slotId)
    {
        soloSlotId = 0;
        soloBand = 0;
    }

    retirePlugin (slotId, old);
    forgetRefusedState();

    varloLog ("varlo: removed slot " + juce::String (slotId) + (name.isNotEmpty() ? " (" + inQuotes (name) + ")" : juce::String()));
    chainChanged (true);
}

void VarloProcessor::moveSlot (int slotId, int direction)
{
    if (direction == 0)
        return;

    {
        const juce::ScopedLock sl (chainLock);
        const auto index = indexOfSlot (slotId);

        if (index < 0)
            return;

        const auto neighbour = direction < 0 ? index - 1 : index + 1;

        if (neighbour < 0 || neighbour >= (int) slots.size())
            return;

        std::swap (slots[(size_t) index], slots[(size_t) neighbour]);
    }

    forgetRefusedState();
    varloLog ("varlo: moved slot " + juce::String (slotId) + (direction < 0 ? " earlier" : " later"));
    chainChanged (true);
}

void VarloProcessor::setSlotBypassed (int slotId, bool shouldBeBypassed)
{
    {
        const juce::ScopedLock sl (chainLock);
        auto* slot = findSlot (slotId);

        if (slot == nullptr || slot->bypassed == shouldBeBypassed)
            return;

        slot->bypassed = shouldBeBypassed;
    }

    forgetRefusedState();
    varloLog ("varlo: slot " + juce::String (slotId) + (shouldBeBypassed ? " bypassed" : " enabled"));
    chainChanged (true);
}

void VarloProcessor::setExpandedSlot (int slotId)
{
    if (expandedSlotId.exchange (slotId) != slotId)
        sendChangeMessage();
}

void VarloProcessor::setSlotBands (int slotId, float lowHz, float highHz, int bandMask, int slopeDb)
{
    // A NaN passes every comparison the clamps make and would silence the
    // slot (or, soloed, reach the host), so such a command changes nothing.
    if (! std::isfinite (lowHz) || ! std::isfinite (highHz))
    {
        varloLog ("varlo: slot " + juce::String (slotId) + " bands refused - an edge is not a finite number");
        return;
    }

    const auto slopeIndex = slopeIndexForDb (slopeDb);
    const auto mask = (bandMask & 7) == 0 ? 7 : (bandMask & 7);
    juce::String bandsLine;

    {
        const juce::ScopedLock sl (chainLock);
        auto* slot = findSlot (slotId);

        if (slot == nullptr)
            return;

        const auto structural = mask != slot->bandMask || slopeIndex != slot->slopeIndex;
        const auto edges = ! juce::approximatelyEqual (slot->lowHz, lowHz) || ! juce::approximatelyEqual (slot->highHz, highHz);

        if (! structural && ! edges)
            return;

        slot->lowHz = lowHz;
        slot->highHz = highHz;
        slot->bandMask = mask;
        slot->slopeIndex = slopeIndex;

        if (! structural)
        {
            // Only the edges moved: retune in place, keeping the filter states.
            auto& splitter = slot->splitter;
            const auto [lowEdge, highEdge] = BandSplitter::clampEdges (lowHz, highHz, splitter.sampleRate);
            splitter.lowEdgeHz = lowEdge;
            splitter.highEdgeHz = highEdge;
            splitter.updateCoefficients();
        }
        else
        {
            prepareSlotDsp (*slot);

            bandsLine = "varlo: slot " + juce::String (slotId) + " is on ";

            if (mask == 7)
            {
                bandsLine << "every band";
            }
            else
            {
                if ((mask & 1) != 0) bandsLine << "low ";
                if ((mask & 2) != 0) bandsLine << "mid ";
                if ((mask & 4) != 0) bandsLine << "high ";

                bandsLine << "(" << (int) slot->splitter.lowEdgeHz << " / " << (int) slot->splitter.highEdgeHz
                          << " Hz, " << slopeDb << " dB)";
            }
        }
    }

    forgetRefusedState();

    if (bandsLine.isEmpty())
    {
        markAdjusted();
        sendChangeMessage();
        return;
    }

    varloLog (bandsLine);
    chainChanged (true);
}

void VarloProcessor::setSolo (int slotId, int band)
{
    if (band < 1 || band > 3)
        slotId = 0;

    const auto newBand = slotId != 0 ? band : 0;

    {
        const juce::ScopedLock sl (chainLock);

        // A solo for a slot that is gone (a click racing its removal) would
        // leave an id that matches nothing and keep chain matching off.
        if (slotId != 0 && findSlot (slotId) == nullptr)
            return;

        const auto oldSlot = soloSlotId.exchange (slotId);
        const auto oldBand = soloBand.exchange (newBand);

        if (oldSlot == slotId && oldBand == newBand)
            return;

        for (auto& slot : slots)
            if (slot->id == oldSlot || slot->id == slotId)
                prepareSlotDsp (*slot);
    }

    sendChangeMessage();
}

void VarloProcessor::chainChanged (bool rematch)
{
    ++chainVersion;
    ++jobGeneration;

    {
        const juce::ScopedLock sl (chainLock);
        rebuildBuffers();
    }

    if (rematch)
    {
        adjusted = false;
        requestMatch (true, true);
    }

    updateLatencyAndTail();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true).withNonParameterStateChanged (true));
    sendChangeMessage();
}

//==============================================================================
// The editor takes a snapshot on every tick, and the audio thread passes a
// block through dry whenever it finds chainLock taken, so the snapshot never
// takes chainLock. It needs no lock against the other writers either: the
// slot list and every field a view shows are changed only on the message
// thread, or by another thread that holds the message manager lock while it
// changes them (MessageThreadAccess). So:
// - on the message thread, nothing can change them while they are read here;
// - another thread takes the message manager lock first, which parks the
//   message thread between two messages and so holds those writers off for
//   the copy. A pool job gives up waiting for it when it is asked to stop
//   (the processor's destruction waits for that job on the message thread),
//   and then gets an empty snapshot.
// The audio thread reads these fields and changes only two of them, at the end
// of an arrival: it sets `trim`, then clears `measuring`. Both are atomics and
// are read here in the opposite order, so a view that shows the arrival over
// also shows the trim it ended with.
ChainSnapshot VarloProcessor::getChainSnapshot()
{
    std::optional<juce::MessageManagerLock> messageThreadHeld;

    if (! onMessageThread())
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            messageThreadHeld.emplace (job);
        else
            messageThreadHeld.emplace (juce::Thread::getCurrentThread());

        if (! messageThreadHeld->lockWasGained())
            return {};
    }

    ChainSnapshot snapshot;
    snapshot.slots.reserve (slots.size());

    const auto soloId = soloSlotId.load();
    const auto band = soloBand.load();

    for (auto& slot : slots)
    {
        SlotView view;
        view.id = slot->id;
        view.state = slot->state;
        view.name = slot->description.name;
        view.maker = slot->description.manufacturerName;
        view.tag = slot->description.category;
        view.preset = slot->preset;
        view.message = slot->message;
        view.bypassed = slot->bypassed;
        view.loaded = slot->instance != nullptr;
        view.arriving = slot->measuring.load();
        view.trimDb = levelDb (slot->trim.load(), 0.00001f);
        view.installSerial = slot->installSerial;
        view.lowHz = slot->lowHz;
        view.highHz = slot->highHz;
        view.bandMask = slot->bandMask;
        view.slopeDb = slopeDbForIndex (slot->slopeIndex);
        view.soloBand = soloId == slot->id ? band : 0;
        snapshot.slots.push_back (std::move (view));
    }

    snapshot.expandedSlotId = expandedSlotId.load();
    snapshot.chainVersion = chainVersion.load();
    snapshot.message = lastMessage;
    return snapshot;
}

juce::AudioPluginInstance* VarloProcessor::getSlotPlugin (int slotId)
{
    const juce::ScopedLock sl (chainLock);
    auto* slot = findSlot (slotId);
    return slot != nullptr ? slot->instance.get() : nullptr;
}

int VarloProcessor::getNumSlots()
{
    const juce::ScopedLock sl (chainLock);
    return (int) slots.size();
}

bool VarloProcessor::isRolling()
{
    const juce::ScopedLock sl (chainLock);

    for (auto& slot : slots)
        if (slot->state == slotRolling || slot->state == slotLoading)
            return true;

    return false;
}
