/*
 * An in-process audio plug-in that does nothing: it processes nothing, has no editor, one unnamed
 * program and no state. Its main buses come from the constructor's counts, and it accepts only a
 * layout with exactly those counts, so hosting code can be tested against chosen channel counts.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace varlo::test
{
// An in-process effect for the cases no test bundle can show: a fixed number
// of input and output channels (0 for none), passing nothing through.
class FakeInstance : public juce::AudioPluginInstance
{
public:
    // makeBuses is static, so it can build the bus properties before numIns and numOuts are set.
    FakeInstance (int inputs, int outputs)
        : AudioPluginInstance (makeBuses (inputs, outputs)), numIns (inputs), numOuts (outputs) {}

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Fake"; }
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        // With FakeInstance (2, 0), a layout with two input channels and no main output passes,
        // because an absent bus's channel set has size 0.
        return l.getMainInputChannelSet().size() == numIns && l.getMainOutputChannelSet().size() == numOuts;
    }

private:
    static BusesProperties makeBuses (int inputs, int outputs)
    {
        BusesProperties buses;

        // A count of 0 adds no bus at all on that side. Each bus that is added is enabled by
        // default.
        if (inputs > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::discreteChannels (inputs), true);

        if (outputs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::discreteChannels (outputs), true);

        return buses;
    }

    // Kept only so isBusesLayoutSupported can compare a layout against the constructor's counts.
    int numIns, numOuts;
};
}
