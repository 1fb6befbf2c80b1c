#pragma once

#include <juce_core/juce_core.h>

// Configuration comes from environment variables only. Each is read with its
// default given as text; numbers skip leading blanks, read the first number
// (0 when there is none, or when the variable is set but empty) and are then
// clamped into their range.
namespace varlo::settings
{
    juce::String text (const char* name, const juce::String& defaultText = {});

    // A switch is on unless its trimmed text is exactly "0".
    bool isOn (const juce::String& text);
    bool readSwitch (const char* name, const juce::String& defaultText);

    // The number is multiplied by `scale` before it is clamped.
    double readDouble (const char* name, const juce::String& defaultText,
                       double lowest, double highest, double scale = 1.0);
    int readInt (const char* name, const juce::String& defaultText, int lowest, int highest);

    // The leading whole number of a text: blanks skipped, an optional sign,
    // the digits up to the first other character; 0 when there are none.
    juce::int64 leadingInteger (const juce::String& text);

    // dB to a single-precision gain: 10^(dB/20), exactly 0 at -100 dB or below.
    float decibelsToGain (double decibels);
}
