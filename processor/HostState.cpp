// VarloProcessor: the host's saved state. Saving writes the whole chain as one
// VARLO_STATE element; restoring parses it into pending slots on any thread,
// then rebuilds the chain on the message thread one effect at a time.

#include "processor/VarloProcessor.h"
#include "processor/MessageThreadAccess.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"
#include "processor/XmlGuard.h"
#include "catalogue/PluginFilters.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"

#include <cmath>

namespace
{
std::unique_ptr<juce::XmlElement> createSlotXml (const PendingSlot& slot)
{
    auto xml = std::make_unique<juce::XmlElement> ("SLOT");
    xml->setAttribute ("bypassed", slot.bypassed ? 1 : 0);

    if (slot.trim != 1.0f)
        xml->setAttribute ("trim", (double) slot.trim);

    if (slot.preset.isNotEmpty())
        xml->setAttribute ("preset", slot.preset);

    if ((slot.bandMask & 7) != 7)
    {
        xml->setAttribute ("bands", slot.bandMask);
        xml->setAttribute ("xlo", (double) slot.lowHz);
        xml->setAttribute ("xhi", (double) slot.highHz);
        xml->setAttribute ("slope", slopeDbForIndex (slot.slopeIndex));
    }

    xml->addChildElement (slot.description.createXml().release());

    if (slot.hostedState.getSize() > 0)
        xml->createNewChildElement ("HOSTED_STATE")->addTextElement (slot.hostedState.toBase64Encoding());

    return xml;
}

// The framework's text form of a memory block is the byte count, a point and
// six bits a character. The count is checked against what the text can hold
// before anything is sized from it: a damaged or hostile state could ask for
// any amount of memory.
bool decodeHostedState (const juce::String& text, juce::MemoryBlock& result)
{
    const auto dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 10)
        return false;

    const auto count = text.substring (0, dot);

    if (! count.containsOnly ("0123456789"))
        return false;

    const auto bytes = count.getLargeIntValue();
    const auto characters = (juce::int64) (text.length() - dot - 1);

    if (bytes > (characters * 6) / 8 || bytes > std::numeric_limits<int>::max())
        return false;

    juce::MemoryBlock decoded;

    if (! decoded.fromBase64Encoding (text))
        return false;

    result = std::move (decoded);
    return true;
}

// A number of a saved slot within its range; a value that is not a finite
// number (nan, inf, or too large for a double) counts as absent, since no
// clamp can make it one.
float readLimited (const juce::XmlElement& xml, const char* name, double defaultValue, double low, double high)
{
    const auto value = xml.getDoubleAttribute (name, defaultValue);
    return (float) juce::jlimit (low, high, std::isfinite (value) ? value : defaultValue);
}

std::optional<PendingSlot> parseSlot (const juce::XmlElement& xml)
{
    PendingSlot slot;
    slot.bypassed = xml.getBoolAttribute ("bypassed", false);
    slot.trim = readLimited (xml, "trim", 1.0, 0.001, 1000.0);
    slot.preset = xml.getStringAttribute ("preset");
    slot.bandMask = xml.getIntAttribute ("bands", 7) & 7;

    if (slot.bandMask == 0)
        slot.bandMask = 7;

    slot.lowHz = readLimited (xml, "xlo", 200.0, 20.0, 22000.0);
    slot.highHz = readLimited (xml, "xhi", 2000.0, 20.0, 22000.0);
    slot.slopeIndex = slopeIndexForDb (xml.getIntAttribute ("slope", 24));

    auto accepted = false;

    for (auto* child : xml.getChildIterator())
    {
        if (child->hasTagName ("HOSTED_STATE"))
        {
            slot.stateRefused = ! decodeHostedState (child->getAllSubText().trim(), slot.hostedState);

            if (slot.stateRefused)
                slot.hostedState.reset();

            continue;
        }

        juce::PluginDescription description;

        if (description.loadFromXml (*child) && ! varlo::catalogue::isOwnDescription (description))
        {
            slot.description = description;
            accepted = true;
        }
    }

    if (! accepted)
        return std::nullopt;

    return slot;
}

// Why a saved effect may not be loaded: a state or a chain preset can name any
// file, and loading runs that file's code in the host. The path is taken as
// the loader will resolve it, so "./" or ".." cannot disguise a bundle.
juce::String refusalOf (juce::PluginDescription& description)
{
    if (varlo::platform::isAbsolutePath (description.fileOrIdentifier))
        description.fileOrIdentifier = juce::File (description.fileOrIdentifier).getFullPathName();

    const auto& path = description.fileOrIdentifier;

    if (! varlo::catalogue::isInsideScanFolders (varlo::catalogue::getScanFolderFiles(), path))
        return "The saved effect " + inQuotes (description.name) + " is not in a scan folder, so it was not loaded.";

    if (varlo::catalogue::isQuarantined (path))
        return "The saved effect " + inQuotes (description.name) + " is quarantined, so it was not loaded.";

    return {};
}
}

//==============================================================================
void VarloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Holding the message thread (when called from elsewhere) also keeps a
    // restore from running halfway through this save.
    const MessageThreadAccess access;

    // A state this processor could not read is still the host's chain: it
    // goes back as it came until the user changes the chain.
    {
        const juce::ScopedLock sl (restoreLock);

        if (! refusedState.isEmpty())
        {
            destData = refusedState;
            return;
        }
    }

    juce::XmlElement root ("VARLO_STATE");
    root.setAttribute ("version", 1);
    root.createNewChildElement ("LEVEL_MATCH")->setAttribute ("on", matchEnabled.load() ? 1 : 0);

    // A state the host gave us that is not restored yet is still the chain:
    // saving it again must not lose it.
    if (restorePending.load())
    {
        std::vector<PendingSlot> pending;
        int expandedIndex = -1;
        {
            const juce::ScopedLock sl (restoreLock);
            pending = pendingSlots;
            expandedIndex = pendingExpandedIndex;
        }

        if (juce::isPositiveAndBelow (expandedIndex, (int) pending.size()))
            root.setAttribute ("expandedIndex", expandedIndex);

        for (const auto& slot : pending)
            root.addChildElement (createSlotXml (slot).release());

        copyXmlToBinary (root, destData);
        return;
    }

    {
        const juce::ScopedLock sl (chainLock);
        const auto expanded = expandedSlotId.load();
        int position = 0;

        for (auto& slot : slots)
        {
            PendingSlot record;
            record.bypassed = slot->bypassed;
            record.trim = slot->trim;
            record.preset = slot->preset;
            record.bandMask = slot->bandMask;
            record.lowHz = slot->lowHz;
            record.highHz = slot->highHz;
            record.slopeIndex = slot->slopeIndex;

            if (slot->instance != nullptr)
            {
                record.description = slot->installedDescription;

                try
                {
                    slot->instance->getStateInformation (record.hostedState);
                }
                catch (...)
                {
                    // An effect that throws while saving is written with what it gave.
                }
            }
            else if (slot->restoredFrom)
            {
                // Still waiting for its load, or its load failed: written as it
                // was restored, so a save now loses nothing.
                record.description = slot->restoredFrom->description;
                record.hostedState = slot->restoredFrom->state;
            }
            else
            {
                continue;
            }

            if (slot->id == expanded)
                root.setAttribute ("expandedIndex", position);

            ++position;
            root.addChildElement (createSlotXml (record).release());
        }
    }

    copyXmlToBinary (root, destData);
}

void VarloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block without the framework's XML mark (or an empty one) is not a
    // state of ours and is ignored. One with the mark that cannot be read is
    // a chain the plug-in cannot show: the chain stays as it is, and the
    // bytes are kept so that the next save does not overwrite the host's copy.
    juce::String whyRefused;
    const auto xml = varlo::xml::parseStateBlock (data, sizeInBytes, &whyRefused);

    if (xml != nullptr && xml->getTagName() != "VARLO_STATE")
        whyRefused = "its root element is " + inQuotes (xml->getTagName()) + ", not VARLO_STATE";

    if (whyRefused.isNotEmpty())
    {
        {
            const juce::ScopedLock sl (restoreLock);
            refusedState.replaceAll (data, (size_t) sizeInBytes);
        }

        varloLog ("state: REFUSED a saved chain of " + juce::String (sizeInBytes) + " bytes - " + escapeForLog (whyRefused)
                  + ". The chain is left as it is, and saving gives the host these bytes back until the chain is changed.");
        return;
    }

    if (xml != nullptr)
        readState (*xml);
}

void VarloProcessor::forgetRefusedState()
{
    const juce::ScopedLock sl (restoreLock);
    refusedState.reset();
}

void VarloProcessor::readState (const juce::XmlElement& xml)
{
    if (xml.getTagName() != "VARLO_STATE")
        return;

    const auto expandedIndex = xml.getIntAttribute ("expandedIndex", -1);
    std::vector<PendingSlot> accepted;

    for (auto* child : xml.getChildIterator())
    {
        if (child->hasTagName ("LEVEL_MATCH"))
        {
            matchEnabled = child->getBoolAttribute ("on", true);
            requestMatch (true, true);
        }
        else if (child->hasTagName ("SLOT"))
        {
            if (auto slot = parseSlot (*child))
                accepted.push_back (std::move (*slot));
        }
    }

    const auto count = accepted.size();
    {
        const juce::ScopedLock sl (restoreLock);
        refusedState.reset();
        pendingSlots = std::move (accepted);
        pendingExpandedIndex = expandedIndex;
        restorePending = true;
    }

    varloLog ("state: " + juce::String ((int) count) + " slot(s) to restore");
    triggerAsyncUpdate();
}

//==============================================================================
void VarloProcessor::restoreChain()
{
    std::vector<PendingSlot> records;
    int expandedIndex = -1;
    {
        const juce::ScopedLock sl (restoreLock);
        records = std::move (pendingSlots);
        pendingSlots.clear();
        expandedIndex = pendingExpandedIndex;
        loadQueue.clear();
        loadInFlight = false;
    }

    std::vector<std::pair<int, std::unique_ptr<juce::AudioPluginInstance>>> retiring;
    {
        const juce::ScopedLock sl (chainLock);

        for (auto& slot : slots)
        {
            ++slot->generation;

            if (slot->instance != nullptr)
            {
                slot->instance->removeListener (this);

                if (prepared)
                    slot->instance->releaseResources();

                retiring.emplace_back (slot->id, std::move (slot->instance));
            }
        }

        slots.clear();
        lastMessage.clear();
    }

    for (auto& [id, instance] : retiring)
        retirePlugin (id, instance);

    // The soloed slot is gone with the old chain.
    soloSlotId = 0;
    soloBand = 0;

    // Decided before the chain is locked: it reads the scan folders and the
    // quarantine, maybe from disk.
    if ((int) records.size() > maxSlots)
        records.resize ((size_t) maxSlots);

    juce::StringArray refusals;

    for (auto& record : records)
        refusals.add (refusalOf (record.description));

    int expandedId = 0;
    std::deque<LoadRequest> queue;
    juce::StringArray errors;
    {
        const juce::ScopedLock sl (chainLock);

        for (size_t i = 0; i < records.size(); ++i)
        {
            const auto& record = records[i];

            auto slot = std::make_unique<Slot>();
            slot->id = nextSlotId++;
            slot->description = record.description;
            slot->restoredFrom = SavedEffect { record.description, record.hostedState };
            slot->preset = record.preset;
            slot->bypassed = record.bypassed;
            slot->trim = record.trim;
            slot->lowHz = record.lowHz;
            slot->highHz = record.highHz;
            slot->bandMask = record.bandMask;
            slot->slopeIndex = record.slopeIndex;
            slot->state = slotLoading;
            prepareSlotDsp (*slot);

            if ((int) slots.size() == expandedIndex)
                expandedId = slot->id;

            if (record.stateRefused)
                errors.add ("ERROR slot " + juce::String (slot->id) + ": the saved state of "
                            + inQuotes (record.description.name) + " could not be read - it is loaded without it");

            if (const auto& refusal = refusals[(int) i]; refusal.isNotEmpty())
            {
                slot->state = slotError;
                slot->message = refusal;
                errors.add ("ERROR slot " + juce::String (slot->id) + ": " + refusal);
            }
            else
            {
                queue.push_back ({ slot->id, record.description, record.hostedState, slot->generation });
            }

            slots.push_back (std::move (slot));
        }
    }

    for (const auto& line : errors)
        varloLog (line);

    {
        const juce::ScopedLock sl (restoreLock);
        loadQueue = std::move (queue);
    }

    expandedSlotId = expandedId;
    chainChanged (true);
    pumpLoadQueue();
}

void VarloProcessor::pumpLoadQueue()
{
    for (;;)
    {
        LoadRequest request;
        {
            const juce::ScopedLock sl (restoreLock);

            if (loadInFlight || loadQueue.empty())
                return;

            request = std::move (loadQueue.front());
            loadQueue.pop_front();
            loadInFlight = true;
            inFlightSlotId = request.slotId;
            inFlightGeneration = request.generation;
        }

        bool current = false;
        {
            const juce::ScopedLock sl (chainLock);
            auto* slot = findSlot (request.slotId);

            // A slot the user removed, rolled or picked since the restore is
            // not the restore's to fill any more.
            current = slot != nullptr && slot->generation == request.generation;
        }

        if (current)
        {
            loadIntoSlot (request.slotId, request.description, std::move (request.savedState), true, request.generation);
            return;
        }

        const juce::ScopedLock sl (restoreLock);
        loadInFlight = false;
    }
}

bool VarloProcessor::endRestoringLoad (int slotId, int generation)
{
    const juce::ScopedLock sl (restoreLock);

    if (! loadInFlight || inFlightSlotId != slotId || inFlightGeneration != generation)
        return false;

    loadInFlight = false;
    return true;
}
