#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <utility>
#include <vector>

// What a preset trial is measured against and undone from.
struct PluginSnapshot
{
    juce::MemoryBlock stateBytes;     // the instance's own saved state
    juce::MemoryBlock presetBytes;    // the same as VST3 preset file bytes; empty without the VST3 view
    std::vector<float> parameterValues;

    // Parameter values that a trial wrote itself, by flat parameter index.
    // Reading such a value back shows only what was written, not what the
    // effect made of it.
    using WrittenValues = std::vector<std::pair<int, float>>;

    // Whether the instance moved between this snapshot (taken first) and
    // `other` (taken after a trial). The effect's state bytes decide whenever
    // both sides have them; parameter values are consulted only for an
    // instance whose state reads yield nothing, and a value the trial wrote
    // itself counts only when the effect has since made it something else.
    bool differsFrom (const PluginSnapshot& other, const WrittenValues& written = {}) const;
};

PluginSnapshot captureSnapshot (juce::AudioPluginInstance&);

// Writes the snapshot's state back (program 0 first), then puts back every
// parameter whose value differs from the snapshot: a state write may leave
// parameters alone, for instance when the effect saved nothing.
void restoreSnapshot (juce::AudioPluginInstance&, const PluginSnapshot&);

// Calls `use` with the instance's VST3 preset view when it has one (the view
// lives only for the call); returns whether it had one.
bool withVst3View (juce::AudioPluginInstance&,
                   const std::function<void (const juce::ExtensionsVisitor::VST3Client&)>& use);

// One preset choice's hold on a new instance: the snapshot taken on entry,
// the undo, and the judgement of a trial. The instance is prepared once for
// the whole choice, and each trial is followed by one short silent block
// before it is judged, since parameter writes reach an effect's processing
// only with the next processed block. Released when the session ends.
class TrialSession
{
public:
    TrialSession (juce::AudioPluginInstance&, double sampleRate, int blockSize);
    ~TrialSession();

    juce::AudioPluginInstance& getInstance() const noexcept { return instance; }
    const PluginSnapshot& getSnapshot() const noexcept      { return snapshot; }
    double getSampleRate() const noexcept                   { return sampleRate; }
    int getBlockSize() const noexcept                       { return blockSize; }

    // Puts the instance back as the snapshot had it and lets the effect's
    // processing see it. Exceptions from the instance are caught.
    void undo();

    // Lets the effect process what the trial wrote, then whether it differs
    // from the snapshot. May throw what the instance throws.
    bool changed (const PluginSnapshot::WrittenValues& written = {});

    // For work that prepares and releases the instance itself (the probe):
    // the next silent block prepares it again.
    void releaseInstance();

private:
    void settle();

    juce::AudioPluginInstance& instance;
    const double sampleRate;
    const int blockSize;
    PluginSnapshot snapshot;
    bool prepared = false;
    juce::AudioBuffer<float> silence;
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (TrialSession)
};
