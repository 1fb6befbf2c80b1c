#include "editor/VarloWebEditor.h"
#include "processor/VarloProcessor.h"

VarloWebEditor::VarloWebEditor (VarloProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setSize (900, 600);
}

VarloWebEditor::~VarloWebEditor() = default;

void VarloWebEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawFittedText ("Varlo", getLocalBounds(), juce::Justification::centred, 1);
}

void VarloWebEditor::releaseHostedEditor (int) {}
