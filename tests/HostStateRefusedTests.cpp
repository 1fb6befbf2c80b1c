// Host states at the edges of what the reader takes: a chain larger than the
// text bound of outside XML, which must come back whole, and a state that
// carries the framework's XML mark but cannot be read, which must not be lost
// by the next save.

#include "tests/SavedChainXml.h"

using namespace varlo::test;

namespace
{
juce::String tagOf (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->getTagName() : juce::String();
}

// Above the bound the reader once had for every state: 64 MiB.
constexpr size_t oldBound = 64 * 1024 * 1024;

juce::MemoryBlock largeChain()
{
    ChainHarness original;
    makeLargeChain (original);
    return stateOf (original.processor);
}
}

TEST (HostStateLarge, AChainAboveTheOldBoundComesBackWhole)
{
    const auto saved = largeChain();
    ASSERT_GT (saved.getSize(), oldBound);

    VarloProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return allReady (restored, 2); }, largeChainDeadlineMs));

    EXPECT_TRUE (stateOf (restored) == saved) << "the restored chain saves what it was given";
    EXPECT_TRUE (logContains ("] state: 2 slot(s) to restore\r\n"));
    EXPECT_EQ (restored.getChainSnapshot().slots[1].name, "VarloTestMono");
    EXPECT_FALSE (logContains ("REFUSED"));
}

//==============================================================================
// A state block of any bytes, framed as the framework frames XML.
struct RefusedCase
{
    const char* label;
    std::function<juce::MemoryBlock()> block;
    juce::String reason;
};

juce::MemoryBlock markedWithoutText()
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (0);
    out.writeByte (0);
    return out.getMemoryBlock();
}

class RefusedState : public ::testing::TestWithParam<RefusedCase> {};

TEST_P (RefusedState, IsLoggedSavedBackUnchangedAndNotRolledOver)
{
    const auto& c = GetParam();
    VarloProcessor p;
    const auto refused = c.block();

    p.setStateInformation (refused.getData(), (int) refused.getSize());
    pump (50);

    EXPECT_TRUE (logContains ("] state: REFUSED a saved chain of " + juce::String ((int) refused.getSize()) + " bytes - "
                              + c.reason));
    EXPECT_EQ (p.getNumSlots(), 0);

    // Saved back as it came, however often.
    EXPECT_TRUE (stateOf (p) == refused);
    EXPECT_TRUE (stateOf (p) == refused);

    // The editor opening on the empty chain leaves it empty.
    p.rollIfEmpty();
    pump (100);
    EXPECT_EQ (p.getNumSlots(), 0);
    EXPECT_FALSE (logContains ("---- roll requested"));

    // A block that is not a state of ours changes nothing of that.
    const char junk[] = "not a state at all";
    p.setStateInformation (junk, (int) sizeof (junk));
    p.setStateInformation (nullptr, 0);
    EXPECT_TRUE (stateOf (p) == refused);

    // Nor do a roll and a pick meant for a slot that is not there (a page's
    // stale command).
    p.roll (7);
    p.pick (7, 0, 0);
    pump (50);
    EXPECT_TRUE (stateOf (p) == refused);

    // Once the user changes the chain, the chain is what is saved.
    p.roll (0);
    EXPECT_EQ (p.getNumSlots(), 1);
    EXPECT_EQ (tagOf (stateOf (p)), "VARLO_STATE");
    pumpUntil ([&] { return ! p.isRolling(); });
}

INSTANTIATE_TEST_SUITE_P (Table, RefusedState, ::testing::Values (
    RefusedCase { "a declaration", [] { return stateBlockOf ("<!DOCTYPE x><VARLO_STATE version=\"1\"/>"); },
                  "the XML check refused it" },
    RefusedCase { "nesting deeper than the bound", []
    {
        return stateBlockOf ("<VARLO_STATE>" + juce::String::repeatedString ("<X>", 40)
                             + juce::String::repeatedString ("</X>", 40) + "</VARLO_STATE>");
    }, "the XML check refused it" },
    RefusedCase { "text that is not XML", [] { return stateBlockOf ("<VARLO_STATE version=\"1\"><SLOT></VARLO_STATE>"); },
                  "it is not well-formed XML" },
    RefusedCase { "another root", [] { return stateBlockOf ("<OTHER_STATE/>"); },
                  "its root element is \"OTHER_STATE\", not VARLO_STATE" },
    RefusedCase { "the mark without text", markedWithoutText, "it holds no XML text" }),
    [] (const auto& info) { return testName (info.param.label); });

TEST (RefusedState, AStateThatCanBeReadReplacesIt)
{
    allowTestEffects();
    VarloProcessor p;
    const auto refused = stateBlockOf ("<OTHER_STATE/>");
    p.setStateInformation (refused.getData(), (int) refused.getSize());

    const auto accepted = stateBlockOf (stateXml (slotXml (Effect::gain)));
    p.setStateInformation (accepted.getData(), (int) accepted.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return allReady (p, 1); }));

    const auto block = stateOf (p);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "VARLO_STATE");
    EXPECT_EQ (saved->getNumChildElements(), 2) << "the level switch and the restored slot";
}
