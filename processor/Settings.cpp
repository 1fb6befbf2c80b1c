/*
 * Reads configuration from environment variables and turns their text into switches, clamped
 * numbers and gains. Every reader goes through text(), so a variable that is not set falls back to
 * the default text it is given.
 */
#include "processor/Settings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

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
    const auto value = text (name, defaultText).getDoubleValue() * scale;
    // A NaN product is taken as 0 before the clamp, so the result is always inside the range. With
    // a range of 0.1 to 30, that 0 becomes 0.1.
    return juce::jlimit (lowest, highest, std::isnan (value) ? 0.0 : value);
}

juce::int64 leadingInteger (const juce::String& value)
{
    auto p = value.getCharPointer().findEndOfWhitespace();
    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    // Saturates far beyond any range a setting is clamped to, so a long run
    // of digits clamps to the top instead of wrapping round.
    juce::int64 result = 0;

    // Example: " -42x" skips the blank, notes the sign, reads 4 and then 42, and stops at x,
    // giving -42. Saturating at 10^12 before each multiply keeps the sum far inside the 64-bit
    // range.
    for (; *p >= '0' && *p <= '9'; ++p)
        result = juce::jmin ((juce::int64) 1'000'000'000'000, result * 10 + (*p - '0'));

    return negative ? -result : result;
}

int readInt (const char* name, const juce::String& defaultText, int lowest, int highest)
{
    return (int) juce::jlimit ((juce::int64) lowest, (juce::int64) highest, leadingInteger (text (name, defaultText)));
}

float decibelsToGain (double decibels)
{
    return juce::Decibels::decibelsToGain ((float) decibels);
}
}
