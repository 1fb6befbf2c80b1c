#pragma once

#include "processor/BandSplitter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <optional>

// An effect as a saved chain holds it: what to load and its own saved state.
struct SavedEffect
{
    juce::PluginDescription description;
    juce::MemoryBlock state;
};

enum SlotState : int
{
    slotEmpty = 0,
    slotRolling = 1,
    slotLoading = 2,
    slotReady = 3,
    slotError = 4
};

// Crossover slopes: index 0 is 6, 1 is 12, any other 24 dB per octave.
inline int slopeIndexForDb (int slopeDb) noexcept  { return slopeDb <= 6 ? 0 : (slopeDb <= 12 ? 1 : 2); }
inline int slopeDbForIndex (int slopeIndex) noexcept { return slopeIndex == 0 ? 6 : (slopeIndex == 1 ? 12 : 24); }

// One position of the chain: its hosted effect and everything the audio path
// needs to run that effect on all bands or on some of them. Changed on the
// message thread (or with the message manager locked) under the processor's
// chainLock; the audio thread works on it under chainLock too. The editor's
// snapshot reads the fields it shows without chainLock, so the two of them
// that the audio thread changes, `measuring` and `trim`, are atomics.
struct Slot
{
    int id = 0;
    int generation = 0;
    int state = slotEmpty;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;   // what was loaded or is being loaded
    juce::PluginDescription installedDescription; // what `instance` is
    std::optional<SavedEffect> restoredFrom; // a restored slot's saved effect, until it is installed
    juce::String preset;
    juce::String message;
    bool bypassed = false;
    juce::int64 installSerial = 0;
    double tailSeconds = 0.0;
    int latencySamples = 0;

    // Arrival measuring of a freshly installed effect.
    std::atomic<bool> measuring { false };
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    double samplesAboveFloor = 0.0;
    double samplesMeasured = 0.0;
    std::atomic<float> trim { 1.0f };
    float fade = 1.0f;
    bool arrivalReported = true;
    bool nonFiniteReported = true;
    juce::int64 nonFiniteRunOf = -1; // install serial of the effect whose blocks are being dropped; -1 none

    // Band split.
    float lowHz = BandSplitter::defaultLowHz;
    float highHz = BandSplitter::defaultHighHz;
    int bandMask = 7;
    int slopeIndex = 2;
    BandSplitter splitter;
    juce::AudioBuffer<float> bands[3];
    juce::AudioBuffer<float> rest;
    juce::AudioBuffer<float> wet;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> delayLine;
    int delaySamples = 0;
};
