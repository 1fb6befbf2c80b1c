/*
 * Maps each test effect to its built VST3 bundle and to an instance of it. It also reads back what
 * an instance holds: its own state as XML text, every parameter value as the host sees it, and the
 * result of one processed block.
 */
#include "tests/PresetTestSupport.h"

namespace varlo::test
{
juce::File bundleOf (PresetEffect effect)
{
    const char* module = nullptr;

    switch (effect)
    {
        case PresetEffect::programs:      module = VARLOTESTPROGRAMS_MODULE; break;
        case PresetEffect::stillPrograms: module = VARLOTESTSTILLPROGRAMS_MODULE; break;
        case PresetEffect::classes:       module = VARLOTESTCLASSES_MODULE; break;
        case PresetEffect::probe:         module = VARLOTESTPROBE_MODULE; break;
        case PresetEffect::throws:        module = VARLOTESTTHROWS_MODULE; break;
        case PresetEffect::latching:      module = VARLOTESTLATCHING_MODULE; break;
        case PresetEffect::blank:         module = VARLOTESTBLANK_MODULE; break;
        case PresetEffect::blankPrograms: module = VARLOTESTBLANKPROGRAMS_MODULE; break;
    }

    return bundleOfModule (module);
}

juce::PluginDescription describe (PresetEffect effect)
{
    return describeBundle (bundleOf (effect));
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (PresetEffect effect, double sampleRate, int blockSize)
{
    return createInstanceOf (describe (effect), sampleRate, blockSize);
}

juce::String stateText (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;

    try
    {
        // A state read that throws gives the text "(throws)" instead of an exception, so tests can
        // still compare the state text of the throwing effect.
        instance.getStateInformation (state);
    }
    catch (...)
    {
        return "(throws)";
    }

    // The host wraps the effect's own bytes in its XML, base-64 encoded.
    if (auto outer = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        juce::MemoryBlock component;
        // The effect's own bytes are the base-64 text of the IComponent element. If either XML
        // layer fails to parse, the result is empty.
        component.fromBase64Encoding (outer->getChildElementAllSubText ("IComponent", {}));

        if (auto inner = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()))
            return inner->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    return {};
}

std::vector<float> parameterValuesOf (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;

    for (auto* parameter : instance.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

float valueOf (juce::AudioPluginInstance& instance, const juce::String& parameterName)
{
    // Names are compared exactly, as read up to 128 characters, and the first match wins. A
    // missing name throws, so a misspelt name fails the test instead of reading as zero.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (128) == parameterName)
            return parameter->getValue();

    throw std::runtime_error ("no parameter " + parameterName.toStdString());
}

void runOneBlock (juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay (48000.0, 512);
    // At least two channels, so an effect that reports no outputs still gets a stereo buffer of
    // 512 silent samples.
    juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    instance.releaseResources();
}
}
