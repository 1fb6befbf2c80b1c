// The host's saved state: writing the chain, reading it back and restoring it
// one effect at a time with real hosted test effects.

#include "tests/PoolHold.h"
#include "tests/SavedChainXml.h"

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
// Saves the processor's state and parses it back with the framework's binary XML reader, which
// returns null when the block lacks the framework's XML framing or its text does not parse.
std::unique_ptr<juce::XmlElement> xmlOf (VarloProcessor& p)
{
    const auto block = stateOf (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Frames the element exactly as the framework frames saved XML and hands the bytes to
// setStateInformation, as a host would; the tests then pump or call handleAsyncUpdate to let the
// restore run.
void give (VarloProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Callers pass only well-formed text here, since the parsed element is used directly and given
// through the overload above.
void give (VarloProcessor& p, const juce::String& xmlText)
{
    give (p, *juce::parseXML (xmlText));
}

// Ready and error both count as settled, so a wait on this ends on failed loads too; an empty
// chain is settled at once, which is why callers also check the slot count.
bool allSettled (VarloProcessor& p)
{
    for (const auto& v : p.getChainSnapshot().slots)
        if (v.state == slotLoading || v.state == slotRolling)
            return false;

    return true;
}

// Names in chain order, so a comparison against a list checks both which effects are present and
// where they sit.
juce::StringArray namesOf (VarloProcessor& p)
{
    juce::StringArray names;
    for (const auto& v : p.getChainSnapshot().slots)
        names.add (v.name);
    return names;
}

// The hosted effect's own state bytes, used to compare an original and a restored effect byte for
// byte.
juce::MemoryBlock effectState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}
}

//==============================================================================
TEST (HostState, ARoundTripGivesBackTheWholeChain)
{
    allowTestEffects();
    ChainHarness original;
    const auto gain = original.addGain (3.0f);
    const auto latency = original.add (Effect::latency);
    const auto mono = original.add (Effect::mono);
    // The mono effect's own gain is moved off its default so its saved state differs from a fresh
    // instance and the round trip must carry it.
    setGainDb (original.instance (mono), -7.5f);
    original.run (silence()); // the effects take their new gains

    // Each slot gets at least one attribute away from its default, so the field-by-field
    // comparison below fails if any attribute is dropped or misread.
    original.processor.setSlotBypassed (gain, true);
    original.slot (gain).trim = 0.5f;
    original.slot (latency).preset = "Warm";
    original.processor.setSlotBands (latency, 300.0f, 3000.0f, 2, 12);
    original.processor.setExpandedSlot (mono);

    // One block, taken once, is the whole state the restored harness receives.
    const auto saved = stateOf (original.processor);

    ChainHarness restored;
    restored.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // Three slots appear at once as placeholders, so the wait also needs every slot past loading
    // or rolling before the comparison can see final values.
    ASSERT_TRUE (pumpUntil ([&] { return restored.processor.getNumSlots() == 3 && allSettled (restored.processor); }));

    const auto a = original.processor.getChainSnapshot();
    const auto b = restored.processor.getChainSnapshot();
    // Asserted rather than expected, so the loop below never indexes past the end of the restored
    // slots.
    ASSERT_EQ (b.slots.size(), 3u);

    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (b.slots[i].state, (int) slotReady);
        EXPECT_EQ (b.slots[i].name, a.slots[i].name);
        EXPECT_EQ (b.slots[i].bypassed, a.slots[i].bypassed);
        EXPECT_FLOAT_EQ (b.slots[i].trimDb, a.slots[i].trimDb);
        EXPECT_EQ (b.slots[i].bandMask, a.slots[i].bandMask);
        EXPECT_EQ (b.slots[i].slopeDb, a.slots[i].slopeDb);
        EXPECT_EQ (b.slots[i].lowHz, a.slots[i].lowHz);
        EXPECT_EQ (b.slots[i].highHz, a.slots[i].highHz);
        EXPECT_EQ (b.slots[i].preset, a.slots[i].preset);
        // Slot ids differ between the two chains, so each effect instance is looked up by its own
        // chain's id at the same position.
        EXPECT_EQ (effectState (restored.instance (b.slots[i].id)), effectState (original.instance (a.slots[i].id)));
        EXPECT_FALSE (restored.slot (b.slots[i].id).measuring) << "restored effects are not measured on arrival";
    }

    // The preset was set on the latency slot, the second added, so it must come back at index 1.
    EXPECT_EQ (b.slots[1].preset, "Warm");
    // The expanded slot is saved by its position, not its id; the mono slot was third, so the
    // restored third slot's new id must be the expanded one.
    EXPECT_EQ (b.expandedSlotId, b.slots[2].id);
    EXPECT_TRUE (logContains ("] state: 3 slot(s) to restore\r\n"));
}

TEST (HostState, SlotsAreWrittenWithTheirAttributesInOrder)
{
    allowTestEffects();
    ChainHarness chain;
    const auto plain = chain.add (Effect::gain);
    // With its preset cleared and every other attribute at its default, this slot is written with
    // only the bypassed attribute, as the assertion below checks.
    chain.slot (plain).preset.clear();
    const auto split = chain.add (Effect::gain);
    chain.slot (split).trim = 0.25f;
    chain.slot (split).preset = "Dark";
    // Bands 5, crossovers 200 and 2000 Hz and slope 6 come back below as bands="5" xlo="200.0"
    // xhi="2000.0" slope="6".
    chain.processor.setSlotBands (split, 200.0f, 2000.0f, 5, 6);
    // The second slot is index 1, written as expandedIndex="1".
    chain.processor.setExpandedSlot (split);

    const auto xml = xmlOf (chain.processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VARLO_STATE");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_EQ (xml->getStringAttribute ("expandedIndex"), "1");
    // The level-match switch is always the first child, so slots begin at child 1.
    EXPECT_EQ (xml->getChildElement (0)->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()),
               "<LEVEL_MATCH on=\"1\"/>");

    const auto* first = xml->getChildElement (1);
    // The element text is streamed on failure, showing which extra attributes were written.
    ASSERT_EQ (first->getNumAttributes(), 1) << first->toString();
    EXPECT_EQ (first->getAttributeName (0), "bypassed");
    EXPECT_EQ (first->getChildElement (0)->getTagName(), "PLUGIN");
    EXPECT_EQ (first->getChildElement (1)->getTagName(), "HOSTED_STATE");

    const auto* second = xml->getChildElement (2);
    juce::StringArray names, values;
    for (int i = 0; i < second->getNumAttributes(); ++i)
    {
        names.add (second->getAttributeName (i));
        values.add (second->getAttributeValue (i));
    }

    // Both the names and their order are fixed: bypassed first, then trim, preset, bands,
    // crossovers and slope.
    EXPECT_EQ (names.joinIntoString (" "), "bypassed trim preset bands xlo xhi slope");
    EXPECT_EQ (values.joinIntoString (" "), "0 0.25 Dark 5 200.0 2000.0 6");
}

//==============================================================================
struct ReadCase
{
    // Attribute text placed on the SLOT element.
    const char* attributes;
    // Run on the one pending slot the reader made from that element.
    std::function<void (const PendingSlot&)> check;
};

class ReadingASlot : public ::testing::TestWithParam<ReadCase> {};

TEST_P (ReadingASlot, ClampsAndMapsItsAttributes)
{
    allowTestEffects();
    VarloProcessor p;
    // No pumping follows, so the restore has not run and the read slot is still waiting in the
    // pending list.
    give (p, stateXml (slotXml (Effect::gain, GetParam().attributes)));

    // The pending list is read under the processor's restore lock for its whole inspection.
    const juce::ScopedLock sl (I::restoreLock (p));
    ASSERT_EQ (I::pendingSlots (p).size(), 1u);
    GetParam().check (I::pendingSlots (p)[0]);
}

// Each row adds its attributes to a gain slot. The cases show bands of 0 falling back to all three
// bands (7) and 12 keeping only 4, slope 0 giving index 0, 7 and 12 giving 1 and 13 giving 2, trim
// clamped to 0.001..1000, and crossovers clamped to 20..22000 Hz. Rows are named by their index.
INSTANTIATE_TEST_SUITE_P (Table, ReadingASlot, ::testing::Values (
    ReadCase { "", [] (const PendingSlot& s)
    {
        // With no attributes, every field takes its default: not bypassed, trim 1, all bands,
        // slope index 2, crossovers 200 and 2000 Hz, no preset.
        EXPECT_FALSE (s.bypassed); EXPECT_EQ (s.trim, 1.0f); EXPECT_EQ (s.bandMask, 7); EXPECT_EQ (s.slopeIndex, 2);
        EXPECT_EQ (s.lowHz, 200.0f); EXPECT_EQ (s.highHz, 2000.0f); EXPECT_TRUE (s.preset.isEmpty());
    } },
    ReadCase { "bypassed=\"yes\"", [] (const PendingSlot& s) { EXPECT_TRUE (s.bypassed); } },
    ReadCase { "bypassed=\"no\"", [] (const PendingSlot& s) { EXPECT_FALSE (s.bypassed); } },
    ReadCase { "bands=\"0\"", [] (const PendingSlot& s) { EXPECT_EQ (s.bandMask, 7); } },
    ReadCase { "bands=\"12\"", [] (const PendingSlot& s) { EXPECT_EQ (s.bandMask, 4); } },
    ReadCase { "slope=\"0\"", [] (const PendingSlot& s) { EXPECT_EQ (s.slopeIndex, 0); } },
    ReadCase { "slope=\"7\"", [] (const PendingSlot& s) { EXPECT_EQ (s.slopeIndex, 1); } },
    ReadCase { "slope=\"12\"", [] (const PendingSlot& s) { EXPECT_EQ (s.slopeIndex, 1); } },
    ReadCase { "slope=\"13\"", [] (const PendingSlot& s) { EXPECT_EQ (s.slopeIndex, 2); } },
    ReadCase { "trim=\"0\"", [] (const PendingSlot& s) { EXPECT_FLOAT_EQ (s.trim, 0.001f); } },
    ReadCase { "trim=\"5000\"", [] (const PendingSlot& s) { EXPECT_EQ (s.trim, 1000.0f); } },
    ReadCase { "xlo=\"5\" xhi=\"30000\"", [] (const PendingSlot& s) { EXPECT_EQ (s.lowHz, 20.0f); EXPECT_EQ (s.highHz, 22000.0f); } },
    ReadCase { "preset=\"Bright\"", [] (const PendingSlot& s) { EXPECT_EQ (s.preset, "Bright"); } },
    // Numbers that are not finite count as absent.
    ReadCase { "bands=\"2\" xlo=\"nan\" xhi=\"inf\"", [] (const PendingSlot& s) { EXPECT_EQ (s.lowHz, 200.0f); EXPECT_EQ (s.highHz, 2000.0f); } },
    ReadCase { "bands=\"2\" xlo=\"-inf\" xhi=\"NaN\"", [] (const PendingSlot& s) { EXPECT_EQ (s.lowHz, 200.0f); EXPECT_EQ (s.highHz, 2000.0f); } },
    ReadCase { "bands=\"2\" xlo=\"1e999\" xhi=\"-1e999\"", [] (const PendingSlot& s) { EXPECT_EQ (s.lowHz, 200.0f); EXPECT_EQ (s.highHz, 2000.0f); } },
    ReadCase { "trim=\"nan\"", [] (const PendingSlot& s) { EXPECT_EQ (s.trim, 1.0f); } },
    ReadCase { "trim=\"inf\"", [] (const PendingSlot& s) { EXPECT_EQ (s.trim, 1.0f); } }),
    [] (const auto& info) { return std::to_string (info.index); });

TEST (HostState, TheLevelMatchSwitchIsReadWhenPresent)
{
    allowTestEffects();
    VarloProcessor p;
    // The request is cleared first, so any change the reading makes to it is visible.
    I::matchRequest (p) = 0;

    // A state without LEVEL_MATCH leaves the switch on and makes no request.
    give (p, "<VARLO_STATE version=\"1\"/>");
    EXPECT_TRUE (p.getMatchStatus().enabled);
    EXPECT_EQ (I::matchRequest (p).load(), 0);

    // An explicit off both turns the switch off and leaves a request the test reads back as 7.
    give (p, "<VARLO_STATE version=\"1\"><LEVEL_MATCH on=\"0\"/></VARLO_STATE>");
    EXPECT_FALSE (p.getMatchStatus().enabled);
    EXPECT_EQ (I::matchRequest (p).load(), 7);
}

TEST (HostState, ABlockThatIsNotOursChangesNothing)
{
    VarloProcessor p;
    const auto a = p.addSlot();
    // The log's length before the bad blocks, to prove they add no line.
    const auto lines = logLines().size();

    const char junk[] = "not a state at all";
    p.setStateInformation (junk, (int) sizeof (junk));
    p.setStateInformation (nullptr, 0);
    // Junk bytes, a null pointer and an empty block are each ignored without a log line.
    p.setStateInformation ("", 0);
    pump (50);

    // The slot added first is still the chain's first, with the same id.
    EXPECT_EQ (p.getChainSnapshot().slots[0].id, a);
    EXPECT_EQ (logLines().size(), lines);

    // Nothing is held to be handed back: the save is the chain's own.
    const auto block = stateOf (p);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "VARLO_STATE");
}

TEST (HostState, OwnDescriptionsAndSlotsWithoutAnEffectAreDropped)
{
    allowTestEffects();
    VarloProcessor p;

    auto own = describe (Effect::gain);
    own.name = "vARLO";
    // A slot whose effect is named vARLO, built from the gain description with only the name
    // changed.
    const auto ownXml = "<SLOT bypassed=\"0\">" + own.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader()) + "</SLOT>";

    // Of the three slots, the vARLO one and the SLOT with no PLUGIN child are dropped while
    // reading, so the log counts only the mono slot.
    give (p, stateXml (ownXml + "<SLOT bypassed=\"0\"/>" + slotXml (Effect::mono)));
    EXPECT_TRUE (logContains ("] state: 1 slot(s) to restore\r\n"));

    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 1 && allSettled (p); }));
    EXPECT_EQ (namesOf (p), juce::StringArray ("VarloTestMono"));
}

TEST (HostState, SlotsBeyondTheLimitAreDropped)
{
    allowTestEffects();
    // Sets VARLO_MAX_SLOTS to 2 for this test's scope.
    const ScopedEnv limit ("VARLO_MAX_SLOTS", juce::String ("2"));
    VarloProcessor p;

    give (p, stateXml (slotXml (Effect::gain) + slotXml (Effect::mono) + slotXml (Effect::latency)));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 2 && allSettled (p); }));
    // Extra pumping gives a third slot the chance to appear if the limit were not kept.
    pump (50);

    EXPECT_EQ (namesOf (p), juce::StringArray ({ "VarloTestGain", "VarloTestMono" }));
    // The count is logged as read, three, even though only the first two are kept.
    EXPECT_TRUE (logContains ("] state: 3 slot(s) to restore\r\n"));
}

TEST (HostState, AnExpandedIndexOutsideTheRestoredSlotsExpandsNothing)
{
    allowTestEffects();

    // No attribute, -1, and 2 (one past the last of two slots) must expand nothing; only 1, the
    // second slot, is inside the chain.
    for (const auto* attribute : { "", "expandedIndex=\"-1\"", "expandedIndex=\"2\"", "expandedIndex=\"1\"" })
    {
        VarloProcessor p;
        give (p, stateXml (slotXml (Effect::gain) + slotXml (Effect::mono), attribute));
        ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 2; }));

        const auto snapshot = p.getChainSnapshot();
        EXPECT_EQ (snapshot.expandedSlotId, juce::String (attribute) == "expandedIndex=\"1\"" ? snapshot.slots[1].id : 0) << attribute;
    }
}

TEST (HostState, AFailingMiddleSlotDoesNotStopTheQueue)
{
    allowTestEffects();
    VarloProcessor p;

    // A bundle that lies in the scan folder but cannot be opened.
    auto missing = describe (Effect::gain);
    missing.name = "Missing";
    // A sibling of the gain bundle in the same folder, so the path is in a scan folder but no
    // bundle is there to open.
    missing.fileOrIdentifier = bundleOf (Effect::gain).getSiblingFile ("Missing.vst3").getFullPathName();
    const auto missingXml = "<SLOT bypassed=\"0\">" + missing.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader()) + "</SLOT>";

    give (p, stateXml (slotXml (Effect::gain) + missingXml + slotXml (Effect::latency)));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 3 && allSettled (p); }));

    const auto snapshot = p.getChainSnapshot();
    EXPECT_EQ (snapshot.slots[0].state, (int) slotReady);
    EXPECT_EQ (snapshot.slots[1].state, (int) slotError);
    EXPECT_EQ (snapshot.slots[2].state, (int) slotReady);

    // A save now keeps the failed slot, in its place, as it was restored.
    const auto xml = xmlOf (p);
    // The level-match switch plus three slots; child 2 is the failed second slot.
    ASSERT_EQ (xml->getNumChildElements(), 4);
    EXPECT_EQ (xml->getChildElement (2)->getChildByName ("PLUGIN")->getStringAttribute ("name"), "Missing");
}

TEST (HostState, ASecondStateArrivingMidRestoreReplacesTheFirst)
{
    allowTestEffects();
    VarloProcessor p;

    // The restore runs, its first load is under way...
    give (p, stateXml (slotXml (Effect::gain) + slotXml (Effect::mono) + slotXml (Effect::latency)));
    // Called directly, the restore runs now: three waiting slots exist and the first load begins.
    p.handleAsyncUpdate();
    ASSERT_EQ (p.getNumSlots(), 3);

    // ...when the host gives another state, of several slots.
    give (p, stateXml (slotXml (Effect::midi) + slotXml (Effect::gain) + slotXml (Effect::mono)));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 3 && allSettled (p); }));
    pump (100);

    EXPECT_EQ (namesOf (p), juce::StringArray ({ "VarloTestMidi", "VarloTestGain", "VarloTestMono" }));

    // The first restore's load, ending meanwhile, does not let a second load
    // of this restore start beside the one under way: each load begins after
    // the one before it is installed, and each slot is loaded once.
    const auto log = logLines();
    // Finds the one log line holding the text and slot id, flags a second match as a failure, and
    // returns -1 when there is none.
    const auto lineOf = [&] (const juce::String& text, int slotId)
    {
        const auto needle = text + " (slot " + juce::String (slotId) + ")";
        int found = -1;

        for (int i = 0; i < log.size(); ++i)
            if (log[i].contains (needle))
            {
                EXPECT_EQ (found, -1) << needle << " twice";
                found = i;
            }

        return found;
    };

    const auto slots = p.getChainSnapshot().slots;

    for (size_t i = 0; i < slots.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (slots[i].state, (int) slotReady);
        const auto begin = lineOf ("load: instantiate begin \"" + slots[i].name + "\"", slots[i].id);
        const auto ready = lineOf ("install: READY \"" + slots[i].name + "\"", slots[i].id);
        EXPECT_GE (begin, 0);
        // Each slot's load begins before its own install.
        EXPECT_LT (begin, ready);

        if (i > 0)
        {
            // And each load begins only after the slot before it was installed, so loads never
            // overlap.
            EXPECT_GT (begin, lineOf ("install: READY \"" + slots[i - 1].name + "\"", slots[i - 1].id));
        }
    }
}

TEST (HostState, ASaveBeforeTheRestoreRanOrWhileItLoadsKeepsEverySlot)
{
    allowTestEffects();
    VarloProcessor p;
    // The gain slot is bypassed with preset P and the mono slot is expanded, so both slot and
    // chain attributes can be checked in the save.
    const auto given = stateXml (slotXml (Effect::gain, "bypassed=\"1\" preset=\"P\"") + slotXml (Effect::mono), "expandedIndex=\"1\"");
    give (p, given);

    // Not restored yet: the state given is what is saved.
    auto xml = xmlOf (p);
    // The given state comes back: the switch and two slots, the expandedIndex and the preset all
    // as given.
    EXPECT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getStringAttribute ("expandedIndex"), "1");
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("preset"), "P");

    // Restored, loads under way: the waiting slots are written from the state.
    p.handleAsyncUpdate();
    ASSERT_EQ (p.getNumSlots(), 2);
    xml = xmlOf (p);
    EXPECT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (2)->getChildByName ("PLUGIN")->getStringAttribute ("name"), "VarloTestMono");
}

TEST (HostState, ASaveDuringALoadWritesTheEffectThatIsInstalled)
{
    allowTestEffects();
    ChainHarness chain;
    const auto id = chain.addGain (4.0f);
    chain.run (silence());

    // Starts replacing the gain effect with the latency one, passing the slot's current
    // generation.
    chain.processor.loadIntoSlot (id, describe (Effect::latency), {}, false, chain.generationOf (id));
    // The snapshot already shows the incoming effect's name while it loads.
    ASSERT_EQ (chain.processor.getChainSnapshot().slots[0].name, "VarloTestLatency");

    const auto xml = xmlOf (chain.processor);
    const auto* slot = xml->getChildByName ("SLOT");
    // The save names the effect still installed, not the one loading.
    EXPECT_EQ (slot->getChildByName ("PLUGIN")->getStringAttribute ("name"), "VarloTestGain");

    juce::MemoryBlock hosted;
    // The hosted state is stored as base64 text and must equal the installed gain effect's state.
    hosted.fromBase64Encoding (slot->getChildByName ("HOSTED_STATE")->getAllSubText().trim());
    EXPECT_EQ (hosted, effectState (chain.instance (id)));

    // Waits for the load to finish so it does not outlive the test.
    pumpUntil ([&] { return chain.serialOf (id) == 2; });
}

TEST (HostState, AUserRollOfAWaitingSlotIsNotOverwrittenByTheRestore)
{
    allowTestEffects();
    VarloProcessor p;
    give (p, stateXml (slotXml (Effect::gain) + slotXml (Effect::mono)));
    p.handleAsyncUpdate(); // the restore runs; the first load is under way
    ASSERT_EQ (p.getNumSlots(), 2);

    // The roll's search waits behind the hold to the end, so however long the
    // first load takes, the roll is still under way.
    const auto second = p.getChainSnapshot().slots[1].id;
    const PoolHold hold (p);
    p.roll (second);

    ASSERT_TRUE (pumpUntil ([&] { return p.getChainSnapshot().slots[0].state == slotReady; }));
    pump (200);

    // The second slot is still rolling, and the restore never loaded its saved mono effect over
    // the user's roll.
    EXPECT_EQ (p.getChainSnapshot().slots[1].state, (int) slotRolling);
    EXPECT_FALSE (logContains ("load: instantiate begin \"VarloTestMono\""));
}

TEST (HostState, ARestoreEndsASoloOfTheOldChain)
{
    allowTestEffects();
    VarloProcessor p;
    const auto a = p.addSlot();
    // A solo on the old chain's slot, which the restore must clear.
    p.setSolo (a, 1);

    give (p, stateXml (slotXml (Effect::gain)));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 1 && p.getChainSnapshot().slots[0].id != a; }));

    // Both the solo slot id and the solo band are back to zero after the restore.
    EXPECT_EQ (I::soloSlotId (p).load(), 0);
    EXPECT_EQ (I::soloBand (p).load(), 0);
}

class MalformedHostedState : public ::testing::TestWithParam<const char*> {};

TEST_P (MalformedHostedState, IsRefusedAndTheEffectLoadsWithoutIt)
{
    allowTestEffects();
    VarloProcessor p;
    // The malformed text replaces the slot's HOSTED_STATE element.
    give (p, stateXml (slotXml (Effect::gain, "bypassed=\"0\"", "<HOSTED_STATE>" + juce::String (GetParam()) + "</HOSTED_STATE>")));

    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 1 && allSettled (p); }));
    EXPECT_EQ (p.getChainSnapshot().slots[0].state, (int) slotReady);
    // The effect is still loaded and ready, and the unread state is reported in the log.
    EXPECT_TRUE (logContains ("] ERROR slot 1: the saved state of \"VarloTestGain\" could not be read - it is loaded without it\r\n"));
}

// Each text is a malformed size-dot-data string: a negative size, sizes too large or beyond 32
// bits, data unlike its size, no dot, no number before the dot, or a number in exponent form.
INSTANTIATE_TEST_SUITE_P (Texts, MalformedHostedState,
                          ::testing::Values ("-1.", "2000000000.abcd", "4294967296.", "100.abc", "no point", ".abc", "1e3.abc"),
                          [] (const auto& info) { return std::to_string (info.index); });

TEST (HostState, EffectsOutsideTheScanFoldersOrQuarantinedAreNotLoaded)
{
    // Only the mono effect's own folder is a scan folder.
    varlo::catalogue::ScanPathSettings settings;
    // Only the mono bundle's folder is listed, and the standard folders are switched off, so the
    // gain bundle lies outside every scan folder.
    settings.folders.add (bundleOf (Effect::mono).getParentDirectory().getFullPathName());
    settings.useStandard = false;
    settings.save();

    VarloProcessor p;
    give (p, stateXml (slotXml (Effect::gain) + slotXml (Effect::mono)));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 2 && allSettled (p); }));

    const auto snapshot = p.getChainSnapshot();
    EXPECT_EQ (snapshot.slots[0].state, (int) slotError);
    EXPECT_EQ (snapshot.slots[0].message, "The saved effect \"VarloTestGain\" is not in a scan folder, so it was not loaded.");
    EXPECT_TRUE (logContains ("] ERROR slot 1: The saved effect \"VarloTestGain\" is not in a scan folder, so it was not loaded.\r\n"));
    // The gain effect is refused before it is ever instantiated.
    EXPECT_FALSE (logContains ("instantiate begin \"VarloTestGain\""));
    // The refusal of the first slot does not stop the mono slot from loading.
    EXPECT_EQ (snapshot.slots[1].state, (int) slotReady);
}

TEST (HostState, AQuarantinedEffectCannotBeNamedUnderADisguisedPath)
{
    allowTestEffects();
    const auto bundle = bundleOf (Effect::gain);
    userFolder().createDirectory();
    // The quarantine file lists the gain bundle by its plain full path.
    userFolder().getChildFile ("scan-quarantine.txt").replaceWithText (bundle.getFullPathName() + "\r\n");

    auto disguised = describe (Effect::gain);
    // The same bundle named with a "/./" step and a trailing slash, which resolves to the
    // quarantined path.
    disguised.fileOrIdentifier = bundle.getParentDirectory().getFullPathName() + "/./" + bundle.getFileName() + "/";
    const auto slot = "<SLOT bypassed=\"0\">" + disguised.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader()) + "</SLOT>";

    VarloProcessor p;
    give (p, stateXml (slot + slotXml (Effect::mono)));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 2 && allSettled (p); }));

    EXPECT_EQ (p.getChainSnapshot().slots[0].state, (int) slotError);
    EXPECT_EQ (p.getChainSnapshot().slots[0].message, "The saved effect \"VarloTestGain\" is quarantined, so it was not loaded.");
    // The disguised path is still matched against the quarantine, and the effect is never
    // instantiated.
    EXPECT_FALSE (logContains ("instantiate begin \"VarloTestGain\""));
    EXPECT_EQ (p.getChainSnapshot().slots[1].state, (int) slotReady);
}

TEST (HostState, RestoringOverARestoredChainKeepsTheHostRunning)
{
    allowTestEffects();
    VarloProcessor p;
    const auto given = stateXml (slotXml (Effect::gain) + slotXml (Effect::mono) + slotXml (Effect::latency));

    give (p, given);
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 3 && allSettled (p); }));

    // The same state given again over the fully restored chain.
    give (p, given);
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 3 && allSettled (p); }));
    // Long pumping lets any late work from the first chain run before the names are checked.
    pump (3000);
    EXPECT_EQ (namesOf (p), juce::StringArray ({ "VarloTestGain", "VarloTestMono", "VarloTestLatency" }));
}

TEST (HostState, AWaitingSlotRemovedBeforeItsTurnIsSkipped)
{
    allowTestEffects();
    VarloProcessor p;
    give (p, stateXml (slotXml (Effect::gain) + slotXml (Effect::mono) + slotXml (Effect::latency)));
    p.handleAsyncUpdate(); // the restore runs; the first load is under way
    ASSERT_EQ (p.getNumSlots(), 3);

    // The second slot is removed while it is still waiting and the first load is in flight.
    p.removeSlot (p.getChainSnapshot().slots[1].id);

    ASSERT_TRUE (pumpUntil ([&] { return p.getNumSlots() == 2 && allSettled (p); }));
    pump (100);
    EXPECT_EQ (namesOf (p), juce::StringArray ({ "VarloTestGain", "VarloTestLatency" }));
    EXPECT_EQ (p.getChainSnapshot().slots[1].state, (int) slotReady);
    // The removed slot's effect is never instantiated, and the restore goes on to the third slot.
    EXPECT_FALSE (logContains ("load: instantiate begin \"VarloTestMono\""));
}

//==============================================================================
// A saved effect's path is checked as the loader will resolve it: only the
// mono effect's folder is a scan folder here.
struct SavedPathCase
{
    // Names the row in the test output.
    const char* label;
    // Builds the saved path from the scan folder.
    std::function<juce::String (const juce::File& scanFolder)> path;
    // Whether the slot should load or be refused.
    bool loads;
};

class ASavedEffectPath : public ::testing::TestWithParam<SavedPathCase> {};

TEST_P (ASavedEffectPath, IsCheckedAsTheLoaderResolvesIt)
{
    const auto folder = bundleOf (Effect::mono).getParentDirectory();
    varlo::catalogue::ScanPathSettings settings;
    settings.folders.add (folder.getFullPathName());
    settings.useStandard = false;
    settings.save();

    auto description = describe (Effect::mono);
    description.fileOrIdentifier = GetParam().path (folder);
    const auto slot = "<SLOT bypassed=\"0\">" + description.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader()) + "</SLOT>";

    // The working folder is the scan folder, so a relative path would find the bundle.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();

    VarloProcessor p;
    give (p, stateXml (slot));
    const auto settled = pumpUntil ([&] { return p.getNumSlots() == 1 && allSettled (p); });
    // Restored before the assertion, since a failed ASSERT returns at once and would leave the
    // working folder changed for later tests.
    previous.setAsCurrentWorkingDirectory();
    ASSERT_TRUE (settled);

    const auto view = p.getChainSnapshot().slots[0];
    // The path is streamed on failure, naming the row that failed.
    EXPECT_EQ (view.state, GetParam().loads ? (int) slotReady : (int) slotError) << description.fileOrIdentifier;

    if (! GetParam().loads)
    {
        EXPECT_EQ (view.message, "The saved effect \"VarloTestMono\" is not in a scan folder, so it was not loaded.");
        // A refused path is never instantiated.
        EXPECT_FALSE (logContains ("instantiate begin"));
    }
}

INSTANTIATE_TEST_SUITE_P (Table, ASavedEffectPath, ::testing::Values (
    SavedPathCase { "AsSaved", [] (const juce::File& f) { return f.getChildFile ("VarloTestMono.vst3").getFullPathName(); }, true },
    SavedPathCase { "DotDotBackInside", [] (const juce::File& f)
    {
        // Leaves the scan folder and comes straight back into it, so after resolving it lies
        // inside and loads.
        return f.getFullPathName() + "/../" + f.getFileName() + "/VarloTestMono.vst3";
    }, true },
    SavedPathCase { "DotDotOutside", [] (const juce::File& f)
    {
        const auto gain = bundleOf (Effect::gain);
        // Climbs three folders above the scan folder and goes down into the gain bundle's own
        // Release/VST3 folder, which resolves outside the only scan folder.
        return f.getFullPathName() + "/../../../" + gain.getParentDirectory().getParentDirectory().getParentDirectory()
                   .getFileName() + "/Release/VST3/" + gain.getFileName();
    }, false },
    SavedPathCase { "HomeRelative", [] (const juce::File& f) { return juce::String ("~/VarloTestMono.vst3"); }, false },
    SavedPathCase { "Relative", [] (const juce::File& f) { return juce::String ("VarloTestMono.vst3"); }, false },
    SavedPathCase { "DotRelative", [] (const juce::File& f) { return juce::String ("./VarloTestMono.vst3"); }, false }),
    [] (const auto& info) { return std::string (info.param.label); });
