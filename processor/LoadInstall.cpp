// VarloProcessor: turning a plug-in description into a running effect in a
// slot. The instance is created asynchronously, set up off the chain, swapped
// in under the chain lock, and the slot's old effect is retired after it.

#include "processor/VarloProcessor.h"
#include "catalogue/PluginFilters.h"
#include "processor/StoredFile.h"
#include "processor/Settings.h"
#include "processor/VarloLog.h"
#include "editor/HostedEditorOwner.h"
#include "roll/AudioProbe.h"
#include "roll/PresetChoice.h"
#include "roll/RollHistory.h"

namespace
{
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");


juce::String fixed8 (double value)
{
    return juce::String (value, 8);
}

// A restoring load: the effect takes its saved state, and the preset name is
// that of the program it is then on. An effect that throws meanwhile is
// named after its first program.
juce::String restoreEffectState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& savedState)
{
    try
    {
        if (savedState.getSize() > 0)
            instance.setStateInformation (savedState.getData(), (int) savedState.getSize());

        const auto program = juce::jlimit (0, juce::jmax (0, instance.getNumPrograms() - 1), instance.getCurrentProgram());
        return getProgramDisplayName (instance, program);
    }
    catch (...) {}

    try { return getProgramDisplayName (instance, 0); }
    catch (...) { return {}; }
}

// The trace file's line for a fresh install, when a trace file is set. The
// trace and result files are read line by line, so the names from outside
// (the plug-in's, its maker's, a vendor preset's) go in with their control
// characters blanked.
void appendInstallTrace (const juce::String& name, const PresetChoice& choice)
{
    if (const auto traceFile = varlo::settings::text ("VARLO_SCAN_TRACE_FILE").trim(); traceFile.isNotEmpty())
        juce::File (traceFile).appendText ("PRESET plugin=" + withControlsBlanked (name)
                                           + "|preset=" + withControlsBlanked (choice.name)
                                           + "|index=" + juce::String (choice.index)
                                           + "|of=" + juce::String (choice.count) + "\n");
}

// The result file of a fresh install, when one is set: the effect, its
// preset, its buses and what an audio probe made of it.
void writeInstallResult (juce::AudioPluginInstance& instance, const juce::PluginDescription& description,
                         const PresetChoice& choice, bool busesReady, double rate, int block)
{
    const auto resultFile = varlo::settings::text ("VARLO_RESULT_FILE").trim();

    if (resultFile.isEmpty())
        return;

    const auto probe = probeAudio (instance, rate, block);
    const juce::StringArray lines {
        "plugin=" + withControlsBlanked (description.name),
        "manufacturer=" + withControlsBlanked (description.manufacturerName),
        "preset=" + withControlsBlanked (choice.name),
        "audioBusesReady=" + juce::String (busesReady ? 1 : 0),
        "inputs=" + juce::String (instance.getTotalNumInputChannels()),
        "outputs=" + juce::String (instance.getTotalNumOutputChannels()),
        "audioProbeProcessed=" + juce::String (probe.processed ? 1 : 0),
        "inputRms=" + fixed8 (probe.inputRms),
        "outputRms=" + fixed8 (probe.outputRms),
        "differenceRms=" + fixed8 (probe.differenceRms)
    };

    if (! varlo::files::replaceWithText (juce::File (resultFile), lines.joinIntoString ("\n") + "\n"))
        varloLog ("install: FAILED to write " + escapeForLog (resultFile));
}
}

void VarloProcessor::loadIntoSlot (int slotId, const juce::PluginDescription& description,
                                   juce::MemoryBlock savedState, bool restoring, int generation)
{
    {
        const juce::ScopedLock sl (chainLock);
        auto* slot = findSlot (slotId);

        if (slot == nullptr || slot->generation != generation)
            return;

        slot->state = slotLoading;
        slot->description = description;
        slot->message.clear();
    }

    sendSynchronousChangeMessage();

    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto block = juce::jmax (1, blockSize);

    varloLog ("load: instantiate begin " + inQuotes (description.name) + " (slot " + juce::String (slotId) + ") | "
              + escapeForLog (description.fileOrIdentifier));

    // The framework's own asynchronous creation runs from a message of its
    // own, outside any catch, and it reads the new effect's state while it
    // creates it: an effect that throws from its state calls then would throw
    // out of the message loop. So the creation is posted from here and runs
    // inside a catch, and such an effect fails its slot as any failed
    // creation does.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<VarloProcessor> (this), slotId, description,
         state = std::move (savedState), restoring, generation, rate, block]() mutable
        {
            // A processor that went meanwhile wants no effect created.
            if (weak.get() == nullptr)
                return;

            std::unique_ptr<juce::AudioPluginInstance> instance;
            juce::String error;

            try
            {
                instance = weak->formatManager.createPluginInstance (description, rate, block, error);
            }
            catch (const std::exception& e)
            {
                error = "The VST3 threw an exception while it was being created: " + juce::String::fromUTF8 (e.what());
            }
            catch (...)
            {
                error = "The VST3 threw an exception while it was being created.";
            }

            if (instance != nullptr)
                varloLog ("load: instantiate ok " + inQuotes (description.name));
            else
                varloLog ("load: instantiate FAILED " + inQuotes (description.name) + dash
                          + (error.isNotEmpty() ? escapeForLog (error) : juce::String ("(no error text)")));

            // Creation runs the effect's code, which may have let the
            // processor go.
            auto* processor = weak.get();

            if (processor == nullptr)
                return;

            if (instance != nullptr)
            {
                processor->installPlugin (slotId, std::move (instance), description, std::move (state), restoring, generation);
                return;
            }

            // A slot that was rolled, picked or restored again since this load
            // began shows the newer load's outcome, not this failure.
            bool stillCurrent = false;
            {
                const juce::ScopedLock sl (processor->chainLock);
                auto* slot = processor->findSlot (slotId);
                stillCurrent = slot != nullptr && slot->generation == generation;
            }

            if (stillCurrent)
                processor->setSlotState (slotId, slotError,
                                         error.isNotEmpty() ? error : juce::String ("The VST3 rejected the load request."));

            if (restoring && processor->endRestoringLoad (slotId, generation))
            {
                processor->loadNext = true;
                processor->triggerAsyncUpdate();
            }
        });
}

void VarloProcessor::installPlugin (int slotId, std::unique_ptr<juce::AudioPluginInstance> instance,
                                    const juce::PluginDescription& description, juce::MemoryBlock savedState,
                                    bool restoring, int generation)
{
    // Every restoring load ends by letting the restore's next load start;
    // one of an earlier restore, ending while a newer restore loads, leaves
    // that load alone, so the newer restore's loads still run one at a time.
    const auto finishRestoringLoad = [this, restoring, slotId, generation]
    {
        if (restoring && endRestoringLoad (slotId, generation))
            pumpLoadQueue();
    };

    if (instance == nullptr || ! isSlotCurrent (slotId, generation))
    {
        instance.reset();
        return finishRestoringLoad();
    }

    const auto& name = description.name;
    varloLog ("install: begin " + inQuotes (name) + " (slot " + juce::String (slotId) + ")" + dash + "configuring buses");

    const auto busesReady = configureBuses (*instance, getBusesLayout().getMainInputChannelSet());
    const auto inputs = instance->getTotalNumInputChannels();
    const auto outputs = instance->getTotalNumOutputChannels();
    varloLog ("install: buses ok in=" + juce::String (inputs) + " out=" + juce::String (outputs));

    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto block = juce::jmax (1, blockSize);
    juce::String presetName;

    if (restoring)
    {
        presetName = restoreEffectState (*instance, savedState);
    }
    else
    {
        varloLog ("install: choosing preset " + inQuotes (name));
        const auto choice = choosePreset (*instance, description, rate, block);
        varloLog ("install: preset " + inQuotes (choice.name) + " (" + juce::String (choice.index + 1) + "/"
                  + juce::String (juce::jmax (1, choice.count)) + ")");
        presetName = choice.name;

        varlo::roll::recordRoll (description, varlo::catalogue::countRollCandidates());

        appendInstallTrace (name, choice);
        writeInstallResult (*instance, description, choice, busesReady, rate, block);
    }

    InstallOutcome outcome;
    outcome.presetName = presetName;
    outcome.measuring = arrivalMatch && ! restoring;
    swapIntoSlot (slotId, generation, instance, description, restoring, outcome);

    retirePlugin (slotId, outcome.old);

    if (outcome.installed)
    {
        // The new instance keeps the shared event loop alive now.
        retiredInstances.clear();

        varloLog ("install: READY " + inQuotes (name) + " (slot " + juce::String (slotId) + ")" + dash + "preset "
                  + inQuotes (outcome.presetName) + (outcome.measuring ? dash + "measuring before it is heard" : juce::String()));
        chainChanged (! outcome.measuring || outcome.oldAudible);
    }

    // An instance that never reached its slot goes here, never retired.
    instance.reset();
    finishRestoringLoad();

    if (outcome.installed && ! restoring)
        schedulePrefetch();
}

bool VarloProcessor::isSlotCurrent (int slotId, int generation)
{
    const juce::ScopedLock sl (chainLock);
    auto* slot = findSlot (slotId);
    return slot != nullptr && slot->generation == generation;
}

void VarloProcessor::swapIntoSlot (int slotId, int generation, std::unique_ptr<juce::AudioPluginInstance>& instance,
                                   const juce::PluginDescription& description, bool restoring, InstallOutcome& outcome)
{
    const auto tail = juce::jmax (0.0, instance->getTailLengthSeconds());

    const juce::ScopedLock sl (chainLock);
    auto* found = findSlot (slotId);

    if (found == nullptr || found->generation != generation)
        return;

    auto& slot = *found;
    outcome.oldAudible = slot.instance != nullptr && ! slot.bypassed && slot.fade > 0.0f && ! slot.measuring;

    if (slot.instance != nullptr)
    {
        slot.instance->removeListener (this);

        if (prepared)
            slot.instance->releaseResources();

        outcome.old = std::move (slot.instance);
    }

    slot.instance = std::move (instance);
    slot.description = description;
    slot.installedDescription = description;
    slot.restoredFrom.reset();

    // A restored slot keeps the preset name its saved chain gave it.
    if (! restoring || slot.preset.isEmpty())
        slot.preset = outcome.presetName;

    outcome.presetName = slot.preset;
    slot.message.clear();
    slot.state = slotReady;
    slot.installSerial = nextInstallSerial++;
    slot.tailSeconds = tail;
    slot.measuring = outcome.measuring;
    slot.peakIn = slot.peakOut = 0.0f;
    slot.samplesAboveFloor = slot.samplesMeasured = 0.0;
    slot.fade = outcome.measuring ? 0.0f : 1.0f;

    if (! restoring)
        slot.trim = 1.0f;

    slot.instance->addListener (this);
    slot.instance->setPlayHead (getPlayHead());
    slot.instance->setNonRealtime (isNonRealtime());

    if (prepared)
    {
        varloLog ("install: prepareToPlay " + inQuotes (description.name));
        prepareSlot (slot);
        varloLog ("install: prepareToPlay ok");
    }

    // The working buffers must fit the new effect before the audio
    // thread can reach it.
    rebuildBuffers();

    slot.latencySamples = slot.instance->getLatencySamples();
    outcome.installed = true;
}

void VarloProcessor::retirePlugin (int slotId, std::unique_ptr<juce::AudioPluginInstance>& oldInstance)
{
    if (oldInstance == nullptr)
        return;

    if (auto* owner = dynamic_cast<HostedEditorOwner*> (getActiveEditor()))
        owner->releaseHostedEditor (slotId);

    varloLog ("varlo: retiring slot " + juce::String (slotId) + "'s plug-in");

    // The framework's host side shares one event loop among all hosted VST3
    // instances and frees it with the last of them. Its message loop calls the
    // loop's handlers from a list taken before the current message ran, so
    // freeing it from inside a message (a restore, a preset load, a removal)
    // can leave that list pointing at freed memory. The last instance of the
    // chain is therefore kept, detached and released, until another instance
    // exists or the processor goes.
    bool othersRemain = false;
    {
        const juce::ScopedLock sl (chainLock);

        for (const auto& slot : slots)
            othersRemain = othersRemain || slot->instance != nullptr;
    }

    retiredInstances.push_back (std::move (oldInstance));

    if (othersRemain)
        retiredInstances.clear();
}

void VarloProcessor::setSlotState (int slotId, int state, const juce::String& message)
{
    {
        const juce::ScopedLock sl (chainLock);

        if (auto* slot = findSlot (slotId))
        {
            slot->state = state;
            slot->message = message;
        }
    }

    if (state == slotError)
        varloLog ("ERROR slot " + juce::String (slotId) + ": " + escapeForLog (message));

    sendChangeMessage();
}
