/*
 * Captures a plug-in instance's state, compares two captures and writes a capture back, and builds
 * TrialSession on these. A snapshot holds the instance's state bytes, its VST3 preset bytes when
 * that view exists, and every parameter value in order. A TrialSession captures on construction
 * and prepares the instance lazily in settle. It runs one silent block so that writes reach the
 * effect before changed compares a fresh capture. undo restores and settles; releaseInstance hands
 * preparation over to work such as the probe.
 */
#include "roll/PluginSnapshot.h"

#include <cmath>

namespace
{
// Normalised values that differ by no more than 0.0001 count as equal.
constexpr float parameterTolerance = 0.0001f;
// Upper limit on the silent block: a blockSize of 512 settles with 64 samples, and 32 with 32.
constexpr int silentBlockSamples = 64;

bool moved (float before, float after)
{
    return std::abs (before - after) > parameterTolerance;
}
}

bool PluginSnapshot::differsFrom (const PluginSnapshot& other, const WrittenValues& written) const
{
    // The effect's own bytes are the evidence. Through a VST3 host the
    // parameter values are the host's cache, which holds whatever the trial
    // wrote (the program change among them), so they prove nothing while
    // bytes can be compared.
    auto comparedBytes = false;

    // Bytes are compared only when both sides have them, so a side whose read failed is not
    // mistaken for a change.
    if (! stateBytes.isEmpty() && ! other.stateBytes.isEmpty())
    {
        if (stateBytes != other.stateBytes)
            return true;

        comparedBytes = true;
    }

    if (! presetBytes.isEmpty() && ! other.presetBytes.isEmpty())
    {
        if (presetBytes != other.presetBytes)
            return true;

        comparedBytes = true;
    }

    if (comparedBytes)
        return false;

    // A different number of parameters counts as a change.
    if (parameterValues.size() != other.parameterValues.size())
        return true;

    for (size_t i = 0; i < parameterValues.size(); ++i)
    {
        if (! moved (parameterValues[i], other.parameterValues[i]))
            continue;

        // A moved value the trial wrote is forgiven only while the effect still reports the
        // written value. For example, with 0.5 written over a snapshot's 0.2, reading 0.5 is no
        // change, but reading 0.7 is one.
        const auto writtenHere = std::find_if (written.begin(), written.end(),
                                               [i] (const auto& w) { return w.first == (int) i; });

        if (writtenHere == written.end() || moved (writtenHere->second, other.parameterValues[i]))
            return true;
    }

    return false;
}

bool withVst3View (juce::AudioPluginInstance& instance,
                   const std::function<void (const juce::ExtensionsVisitor::VST3Client&)>& use)
{
    // Only the VST3 callback is overridden, so other formats leave found false.
    struct Visitor final : public juce::ExtensionsVisitor
    {
        explicit Visitor (const std::function<void (const VST3Client&)>& u) : useView (u) {}

        void visitVST3Client (const VST3Client& client) override
        {
            found = true;
            useView (client);
        }

        // Holds a reference to the caller's function; the visitor lives only within withVst3View.
        const std::function<void (const VST3Client&)>& useView;
        bool found = false;
    };

    Visitor visitor (use);
    instance.getExtensions (visitor);
    return visitor.found;
}

PluginSnapshot captureSnapshot (juce::AudioPluginInstance& instance)
{
    PluginSnapshot snapshot;

    // What was read before an exception stays.
    try { instance.getStateInformation (snapshot.stateBytes); }
    catch (...) {}

    // Each read has its own try, so a throw in one does not lose the other.
    try { withVst3View (instance, [&] (const auto& view) { snapshot.presetBytes = view.getPreset(); }); }
    catch (...) {}

    // A null parameter reads as 0 so that indices stay aligned with getParameters().
    for (auto* parameter : instance.getParameters())
        snapshot.parameterValues.push_back (parameter != nullptr ? parameter->getValue() : 0.0f);

    return snapshot;
}

void restoreSnapshot (juce::AudioPluginInstance& instance, const PluginSnapshot& snapshot)
{
    try
    {
        // State bytes are preferred over preset bytes, and at most one of the two is written.
        instance.setCurrentProgram (0);

        if (! snapshot.stateBytes.isEmpty())
            instance.setStateInformation (snapshot.stateBytes.getData(), (int) snapshot.stateBytes.getSize());
        else if (! snapshot.presetBytes.isEmpty())
            withVst3View (instance, [&] (const auto& view) { view.setPreset (snapshot.presetBytes); });
    }
    catch (...) {}

    // Whatever the state write did, every parameter ends where it started.
    const auto& parameters = instance.getParameters();

    // Runs over the shorter of the two lists, with a try per parameter. Only values that moved
    // beyond the tolerance are written, through setValue.
    for (int i = 0; i < parameters.size() && i < (int) snapshot.parameterValues.size(); ++i)
    {
        try
        {
            if (auto* parameter = parameters[i]; parameter != nullptr
                                                  && moved (parameter->getValue(), snapshot.parameterValues[(size_t) i]))
                parameter->setValue (snapshot.parameterValues[(size_t) i]);
        }
        catch (...) {}
    }
}

// A rate of zero or below becomes 44100, and a block below 1 becomes 1. The snapshot is taken
// here, so the session must be built before anything is changed.
TrialSession::TrialSession (juce::AudioPluginInstance& i, double rate, int block)
    : instance (i),
      sampleRate (rate > 0.0 ? rate : 44100.0),
      blockSize (juce::jmax (1, block)),
      snapshot (captureSnapshot (i))
{
}

TrialSession::~TrialSession()
{
    // Releases only if the session itself prepared the instance.
    releaseInstance();
}

void TrialSession::settle()
{
    // Prepares once and stays prepared until releaseInstance.
    if (! prepared)
    {
        instance.prepareToPlay (sampleRate, blockSize);
        prepared = true;
    }

    // At least one channel, so processBlock always gets a buffer.
    const auto channels = juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    // Resized with reallocation avoided where possible, then cleared to silence.
    silence.setSize (channels, juce::jmin (blockSize, silentBlockSamples), false, false, true);
    silence.clear();
    midi.clear();
    instance.processBlock (silence, midi);
}

void TrialSession::undo()
{
    restoreSnapshot (instance, snapshot);

    // undo swallows a throw from settle, while changed lets it through to its caller.
    try
    {
        settle();
    }
    catch (...) {}
}

bool TrialSession::changed (const PluginSnapshot::WrittenValues& written)
{
    settle();
    // Always compares against the entry snapshot, not against the previous trial.
    return snapshot.differsFrom (captureSnapshot (instance), written);
}

void TrialSession::releaseInstance()
{
    if (! prepared)
        return;

    // The flag is cleared before the call, so a throwing release is not attempted again.
    prepared = false;

    try
    {
        instance.releaseResources();
    }
    catch (...) {}
}
