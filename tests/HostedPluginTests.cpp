// The built Varlo.vst3, hosted from the outside as a host does: given a saved
// state that names a test effect, it restores the effect, runs audio through
// it and saves the same chain back.

#include "tests/ChainHarness.h"

using namespace varlo::test;

namespace
{
juce::File varloBundle()
{
    return juce::File (VARLO_PLUGIN_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The framework's VST3 host keeps an effect's state as the base-64 text of
// the effect's component state inside its own element.
juce::MemoryBlock hostStateWrapping (const juce::MemoryBlock& componentState)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block, component;
    instance.getStateInformation (block);

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        if (const auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText().trim());

    return component;
}
}

TEST (HostedVarlo, RestoresASavedChainAndRunsAudioThroughIt)
{
    allowTestEffects();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, varloBundle().getFullPathName());
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "Varlo");
    EXPECT_EQ (types[0]->manufacturerName, "Ostrel Plugins");
    EXPECT_EQ (types[0]->category, "Fx|Tools");

    juce::String error;
    auto varlo = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (varlo, nullptr) << error;
    varlo->prepareToPlay (48000.0, 512);

    // A chain of one gain effect at +6 dB, with chain matching off. The
    // effect's own state is kept as the host side of Varlo saves it.
    juce::MemoryBlock effectState;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<TEST_EFFECT gain=\"6.0\" poison=\"0\"/>"), effectState);
    const auto gainState = hostStateWrapping (effectState);

    juce::XmlElement chain ("VARLO_STATE");
    chain.setAttribute ("version", 1);
    chain.createNewChildElement ("LEVEL_MATCH")->setAttribute ("on", 0);
    auto* slot = chain.createNewChildElement ("SLOT");
    slot->setAttribute ("bypassed", 0);
    slot->addChildElement (describe (Effect::gain).createXml().release());
    slot->createNewChildElement ("HOSTED_STATE")->addTextElement (gainState.toBase64Encoding());

    juce::MemoryBlock chainState;
    juce::AudioProcessor::copyXmlToBinary (chain, chainState);
    const auto given = hostStateWrapping (chainState);
    varlo->setStateInformation (given.getData(), (int) given.getSize());

    // Varlo restores on its own message thread; the host keeps sending audio.
    const auto expectedGain = juce::Decibels::decibelsToGain (6.0f);
    float ratio = 0.0f;
    int block = 0;
    juce::MidiBuffer midi;

    const auto heard = pumpUntil ([&]
    {
        auto buffer = sineBlock (0.25f, 2, 512, 1000.0, 48000.0, 512 * block++);
        varlo->processBlock (buffer, midi);
        ratio = buffer.getMagnitude (0, 512) / 0.25f;
        return std::abs (ratio - expectedGain) < 0.01f;
    }, 20000);

    EXPECT_TRUE (heard) << "last gain through the chain: " << ratio;

    const auto saved = componentStateOf (*varlo);
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedXml, nullptr);
    EXPECT_EQ (savedXml->getTagName(), "VARLO_STATE");
    ASSERT_NE (savedXml->getChildByName ("SLOT"), nullptr);
    EXPECT_EQ (savedXml->getChildByName ("SLOT")->getChildByName ("PLUGIN")->getStringAttribute ("name"), "VarloTestGain");

    varlo->releaseResources();
}
