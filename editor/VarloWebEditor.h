#pragma once

#include "editor/HostedEditorOwner.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VarloProcessor;

// The editor window of the plug-in.
class VarloWebEditor : public juce::AudioProcessorEditor,
                       public HostedEditorOwner
{
public:
    explicit VarloWebEditor (VarloProcessor&);
    ~VarloWebEditor() override;

    void paint (juce::Graphics&) override;
    void releaseHostedEditor (int slotId) override;

private:
    VarloProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarloWebEditor)
};
