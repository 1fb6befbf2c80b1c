#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace juce
{
// Lists print as their lines in failure messages. Declared here, where every
// test sees it, so all tests print lists the same way.
inline void PrintTo (const StringArray& lines, std::ostream* os)
{
    *os << "{";
    for (const auto& line : lines)
        *os << "\n  \"" << line << "\"";
    *os << (lines.isEmpty() ? "}" : "\n}");
}
}

namespace varlo::test
{
// Makes a fresh temporary folder for this test process and points HOME and
// TMPDIR into it, so the per-user folder and the temporary folder are the
// process's own. Returns the folder (the caller deletes it at the end).
juce::File makeProcessSandbox();

// The per-user folder "Ostrel Varlo" under the sandboxed HOME.
juce::File userFolder();

// Sets (or, with no value, unsets) an environment variable for the life of
// the object, then puts back what was there.
class ScopedEnv
{
public:
    ScopedEnv (const char* name, std::optional<juce::String> value);
    ~ScopedEnv();

private:
    juce::String name;
    std::optional<juce::String> previous;
};

// The project's own test effects.
enum class Effect { gain, latency, mono, midi };

juce::File bundleOf (Effect);

// The bundle folder of a test effect's module file.
juce::File bundleOfModule (const char* modulePath);

// The folder "effects" in the temporary folder, holding a copy of one test
// effect's bundle (given by the bundle or its module file): a scan folder
// with that effect alone.
juce::File folderWithCopyOf (const juce::File& bundleOrModule);

// Makes the folder of the test effects this process's only scan folder, so a
// saved chain may load them.
void allowTestEffects();
juce::PluginDescription describe (Effect);

// The one plug-in type in a test bundle, and an instance of it created on
// the message thread, synchronously.
juce::PluginDescription describeBundle (const juce::File& bundle);
std::unique_ptr<juce::AudioPluginInstance> createInstanceOf (const juce::PluginDescription&,
                                                             double sampleRate = 48000.0, int blockSize = 512);

// Creates an instance of a test effect on the message thread, synchronously.
std::unique_ptr<juce::AudioPluginInstance> createInstance (Effect, double sampleRate = 48000.0, int blockSize = 512);

// Steer a hosted test effect through its parameters; the effect receives the
// value at its next block.
void setGainDb (juce::AudioPluginInstance&, float decibels);     // -60 to +30 dB
void setPoison (juce::AudioPluginInstance&, int mode);           // 0 off, 1 NaN, 2 infinity

// Moves the gain as a user turning the effect's own knob does: the change is
// reported to the instance's listeners.
void turnGainKnob (juce::AudioPluginInstance&, float decibels);

// Runs the message loop until the condition holds or the time is up; returns
// whether it held.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

// Runs the message loop for a while.
void pump (int milliseconds);

// A label made fit for a test's name: letters and digits, the rest "_".
std::string testName (const juce::String& label);

// The file's lines, without line ends.
juce::StringArray readLines (const juce::File&);

// The records of the log file written so far.
juce::StringArray logLines();

// Whether the log file holds the text (within one record or across lines).
bool logContains (const juce::String& text);
}
