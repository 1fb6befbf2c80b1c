#include "processor/Settings.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace varlo::settings
{
juce::String text (const char* name, const juce::String& defaultText)
{
    return juce::SystemStats::getEnvironmentVariable (name, defaultText);
}

bool isOn (const juce::String& value)
{
    return value.trim() != "0";
}

bool readSwitch (const char* name, const juce::String& defaultText)
{
    return isOn (text (name, defaultText));
}

double readDouble (const char* name, const juce::String& defaultText,
                   double lowest, double highest, double scale)
{
    return juce::jlimit (lowest, highest, text (name, defaultText).getDoubleValue() * scale);
}

int readInt (const char* name, const juce::String& defaultText, int lowest, int highest)
{
    return juce::jlimit (lowest, highest, text (name, defaultText).getIntValue());
}

float decibelsToGain (double decibels)
{
    return juce::Decibels::decibelsToGain ((float) decibels);
}
}
