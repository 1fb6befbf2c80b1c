// Loading effects into slots through the asynchronous creation path.

#include "tests/ChainHarness.h"
#include "tests/PresetTestSupport.h"

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
// Describes the gain effect, but with another name and a path in the temporary folder where no
// bundle is put, so its creation fails.
juce::PluginDescription missingEffect()
{
    auto d = describe (Effect::gain);
    d.name = "Vanished";
    d.fileOrIdentifier = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("Vanished.vst3").getFullPathName();
    return d;
}

// The separator that the log lines put between their parts, built from its UTF-8 bytes.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
}

TEST (LoadInstall, ASlotRolledAgainDuringCreationDropsTheFirstInstance)
{
    ChainHarness chain;
    const auto id = chain.processor.addSlot();

    // The first load is asked with the slot's current generation.
    chain.processor.loadIntoSlot (id, describe (Effect::gain), {}, false, chain.generationOf (id));
    // The roll moves the slot on while the first creation is still running.
    chain.processor.roll (id);

    // The roll's own search finds nothing in this empty sandbox; the roll's
    // load is then given by hand.
    ASSERT_TRUE (pumpUntil ([&] { return chain.processor.getChainSnapshot().slots[0].state == slotError; }));
    // This load carries the generation that the roll left.
    chain.processor.loadIntoSlot (id, describe (Effect::latency), {}, false, chain.generationOf (id));

    ASSERT_TRUE (pumpUntil ([&] { return chain.processor.getChainSnapshot().slots[0].state == slotReady; }));
    pump (50);

    // Only the second effect is installed. The first instance was created, but it was neither
    // installed nor retired.
    EXPECT_EQ (chain.instance (id).getName(), "VarloTestLatency");
    EXPECT_EQ (chain.serialOf (id), 1);
    EXPECT_TRUE (logContains ("] load: instantiate ok \"VarloTestGain\"\r\n"));
    EXPECT_FALSE (logContains ("install: begin \"VarloTestGain\""));
    EXPECT_FALSE (logContains ("retiring"));
}

TEST (LoadInstall, AFailedCreationLeavesTheOldEffectPlayingAndShowsTheError)
{
    const PlainChainEnvironment env;
    ChainHarness chain;
    // The slot already plays a +6 dB effect when the failing load is asked.
    const auto id = chain.addGain (6.0f);

    chain.processor.loadIntoSlot (id, missingEffect(), {}, false, chain.generationOf (id));
    ASSERT_TRUE (pumpUntil ([&] { return chain.processor.getChainSnapshot().slots[0].state == slotError; }));

    const auto view = chain.processor.getChainSnapshot().slots[0];
    EXPECT_TRUE (view.message.isNotEmpty());
    // loaded stays true: the old effect is kept despite the error.
    EXPECT_TRUE (view.loaded);
    EXPECT_TRUE (logContains ("] load: instantiate FAILED \"Vanished\"" + dash));
    EXPECT_TRUE (logContains ("] ERROR slot " + juce::String (id) + ": " + view.message + "\r\n"));

    // A block of silence first takes the requests left by preparation and install.
    chain.run (silence());
    const auto input = noiseBlock (0.25f);
    auto expected = input;
    expected.applyGain (juce::Decibels::decibelsToGain (6.0f));
    // The output is still the input at +6 dB, so the old effect goes on playing.
    expectSame (chain.run (input), expected, 1.0e-5f);
}

TEST (LoadInstall, AFailedCreationForASlotRolledAgainMeanwhileLeavesTheSlotAlone)
{
    ChainHarness chain;
    const auto id = chain.processor.addSlot();

    chain.processor.loadIntoSlot (id, missingEffect(), {}, false, chain.generationOf (id));
    chain.processor.roll (id);

    // The failure is waited for, and 50 ms more let any handling of it show in the slot.
    ASSERT_TRUE (pumpUntil ([] { return logContains ("instantiate FAILED"); }));
    pump (50);

    // The slot shows its roll (still searching, or the search's own outcome
    // in this empty sandbox), never the older load's failure.
    const auto view = chain.processor.getChainSnapshot().slots[0];
    EXPECT_TRUE (view.state == slotRolling || view.message.startsWith ("No VST3 plug-ins found in ")) << view.message;
}

TEST (LoadInstall, AFreshInstallIntoAnEmptySlotIsMeasuredWithoutResettingTheChain)
{
    ChainHarness chain;
    const auto id = chain.processor.addSlot();
    // The request left by preparation is cleared, so only the install's own request could show.
    I::matchRequest (chain.processor) = 0;

    chain.load (id, Effect::gain);

    const auto& slot = chain.slot (id);
    // The new effect is measured before it is heard: silent fade, unity trim, and no chain
    // request.
    EXPECT_TRUE (slot.measuring);
    EXPECT_EQ (slot.fade, 0.0f);
    EXPECT_EQ (slot.trim, 1.0f);
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 0);
    EXPECT_TRUE (logContains ("] install: READY \"VarloTestGain\" (slot " + juce::String (id) + ")" + dash
                              + "preset \"Default state\"" + dash + "measuring before it is heard\r\n"));
    EXPECT_TRUE (logContains ("] install: buses ok in=2 out=2\r\n"));

    // Replacing an effect that is heard resets the chain stage.
    chain.slot (id).measuring = false;
    // A fade of 1 makes the slot count as heard, so replacing its effect resets the chain stage.
    chain.slot (id).fade = 1.0f;
    chain.load (id, Effect::latency);
    // The request becomes 7, as it does for an install with arrival matching off.
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 7);
    EXPECT_TRUE (logContains ("] varlo: retiring slot " + juce::String (id) + "'s plug-in\r\n"));
}

TEST (LoadInstall, WithArrivalMatchingOffAnInstallIsHeardAtOnce)
{
    const ScopedEnv arrival ("VARLO_ARRIVAL_MATCH", juce::String ("0"));
    ChainHarness chain;
    const auto id = chain.processor.addSlot();
    I::matchRequest (chain.processor) = 0;

    chain.load (id, Effect::gain);

    // Without arrival matching, the effect is not measured, has a full fade, and the chain is
    // asked to reset.
    EXPECT_FALSE (chain.slot (id).measuring);
    EXPECT_EQ (chain.slot (id).fade, 1.0f);
    EXPECT_EQ (I::matchRequest (chain.processor).load(), 7);
    EXPECT_TRUE (logContains ("] install: READY \"VarloTestGain\" (slot " + juce::String (id) + ")" + dash
                              + "preset \"Default state\"\r\n"));
}

TEST (LoadInstall, TheResultFileHoldsTheLastFreshInstallAndTheTraceFileEveryOne)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto result = folder.getChildFile ("result.txt");
    const auto trace = folder.getChildFile ("trace.txt");
    // The spaces around the path must be trimmed, since the file read afterwards is at the plain
    // path.
    const ScopedEnv resultEnv ("VARLO_RESULT_FILE", " " + result.getFullPathName() + " ");
    const ScopedEnv traceEnv ("VARLO_SCAN_TRACE_FILE", trace.getFullPathName());

    ChainHarness chain;
    chain.add (Effect::gain);
    chain.add (Effect::mono);

    // Only the last install (the mono effect, one input and one output) is left in the result
    // file. Its equal input and output RMS give a difference of zero.
    EXPECT_EQ (fileBytes (result),
               "plugin=VarloTestMono\r\nmanufacturer=Varlo Tests\r\npreset=Default state\r\naudioBusesReady=1\r\n"
               "inputs=1\r\noutputs=1\r\naudioProbeProcessed=1\r\ninputRms=0.14133770\r\n"
               "outputRms=0.14133770\r\ndifferenceRms=0.00000000\r\n");
    // The trace file gets one line per install, in install order.
    EXPECT_EQ (fileBytes (trace),
               "PRESET plugin=VarloTestGain|preset=Default state|index=0|of=1\r\n"
               "PRESET plugin=VarloTestMono|preset=Default state|index=0|of=1\r\n");
}

TEST (LoadInstall, ALoadForASlotThatMovedOnIsNotStarted)
{
    ChainHarness chain;
    const auto id = chain.processor.addSlot();
    // One past the slot's generation is a generation the slot has not reached, so this load is
    // refused.
    chain.processor.loadIntoSlot (id, describe (Effect::gain), {}, false, chain.generationOf (id) + 1);
    // No slot has this id, so this load is refused too.
    chain.processor.loadIntoSlot (id + 100, describe (Effect::gain), {}, false, 0);
    pump (100);

    // Neither load logs anything, and the slot stays empty.
    EXPECT_FALSE (logContains ("load: "));
    EXPECT_EQ (chain.processor.getChainSnapshot().slots[0].state, (int) slotEmpty);
}

TEST (LoadInstall, AProcessorDestroyedDuringCreationInstallsNothing)
{
    auto chain = std::make_unique<ChainHarness>();
    const auto id = chain->processor.addSlot();
    chain->processor.loadIntoSlot (id, describe (Effect::gain), {}, false, 0);
    // The processor is destroyed right after the load is asked, while creation is still pending.
    chain.reset();

    // 200 ms of pumping give any late creation callback time to run.
    pump (200);
    EXPECT_FALSE (logContains ("install: begin"));
}

TEST (LoadInstall, AnEffectThatThrowsWhileItsStateIsRestoredFallsBackToProgramZero)
{
    allowTestEffects();
    ChainHarness original;
    const auto refusing = original.add (Effect::gain);
    original.add (Effect::mono);

    // Switching this parameter on makes the first effect refuse its state when it is restored.
    for (auto* parameter : original.instance (refusing).getParameters())
        if (parameter->getName (64) == "Refuse state")
            parameter->setValueNotifyingHost (1.0f);

    original.run (silence()); // the effect takes the switch
    original.slot (refusing).preset.clear(); // so the restore names the program
    juce::MemoryBlock state;
    original.processor.getStateInformation (state);

    ChainHarness restored;
    // The restore goes into a second harness with no effects in it.
    restored.processor.setStateInformation (state.getData(), (int) state.getSize());
    // The second slot becomes ready after the first slot's restore has been handled.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto slots = restored.processor.getChainSnapshot().slots;
        return slots.size() == 2 && slots[1].state == slotReady;
    }));

    const auto slots = restored.processor.getChainSnapshot().slots;
    // The refused restore still ends ready, on program zero's preset "Default state".
    EXPECT_EQ (slots[0].state, (int) slotReady);
    EXPECT_EQ (slots[0].preset, "Default state");
    EXPECT_TRUE (logContains ("] install: READY \"VarloTestGain\" (slot " + juce::String (slots[0].id) + ")" + dash
                              + "preset \"Default state\"\r\n"));
}

// The framework reads a new effect's state while it creates it, from a message
// of its own: an effect that throws there must fail its slot, not take the
// message loop down.
TEST (LoadInstall, AnEffectThatThrowsWhileItIsCreatedFailsItsSlotAsAnyFailedCreation)
{
    allowTestEffects();
    // This variable makes the throwing effect throw while it is being created.
    const ScopedEnv throwing ("VARLO_TEST_THROW_WHILE_CREATED", juce::String ("1"));
    const auto expected = juce::String ("The VST3 threw an exception while it was being created: throws kind cannot save");

    ChainHarness chain;
    const auto id = chain.processor.addSlot();
    chain.processor.loadIntoSlot (id, describe (PresetEffect::throws), {}, false, chain.generationOf (id));
    ASSERT_TRUE (pumpUntil ([&] { return chain.processor.getChainSnapshot().slots[0].state == slotError; }));

    const auto view = chain.processor.getChainSnapshot().slots[0];
    EXPECT_EQ (view.message, expected);
    // Nothing was in the slot before, so nothing is loaded after the failure.
    EXPECT_FALSE (view.loaded);
    EXPECT_TRUE (logContains ("] load: instantiate FAILED \"VarloTestThrows\"" + dash + expected + "\r\n"));
    EXPECT_TRUE (logContains ("] ERROR slot " + juce::String (id) + ": " + expected + "\r\n"));

    // The slot takes another effect afterwards.
    chain.load (id, Effect::gain);
    EXPECT_EQ (chain.processor.getChainSnapshot().slots[0].state, (int) slotReady);

    // In a restore, the queue carries on past it.
    juce::XmlElement root ("VARLO_STATE");
    // Neither slot element has a bypassed attribute, and the root has no version attribute.
    root.createNewChildElement ("SLOT")->addChildElement (describe (PresetEffect::throws).createXml().release());
    root.createNewChildElement ("SLOT")->addChildElement (describe (Effect::mono).createXml().release());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);

    VarloProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto slots = restored.getChainSnapshot().slots;
        // The second slot becoming ready shows that the restore queue went on past the failing
        // first slot.
        return slots.size() == 2 && slots[1].state == slotReady;
    }));

    const auto slots = restored.getChainSnapshot().slots;
    EXPECT_EQ (slots[0].state, (int) slotError);
    // The first slot keeps the same error text as the direct load above.
    EXPECT_EQ (slots[0].message, expected);
}
