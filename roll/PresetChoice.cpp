#include "roll/PresetChoice.h"

juce::String getProgramDisplayName (juce::AudioPluginInstance& instance, int programIndex)
{
    const auto name = instance.getProgramName (programIndex).trim();

    if (name.isNotEmpty())
        return name;

    return instance.getNumPrograms() < 2 ? juce::String ("Default state")
                                         : "Program " + juce::String (programIndex + 1);
}

PresetChoice choosePreset (juce::AudioPluginInstance& instance, const juce::PluginDescription&, double, int)
{
    return { true, getProgramDisplayName (instance, 0), 0, juce::jmax (1, instance.getNumPrograms()) };
}
