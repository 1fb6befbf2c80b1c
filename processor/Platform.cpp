#include "processor/Platform.h"

namespace varlo::platform
{
juce::File userFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Ostrel Varlo");
}

bool isAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('/');
}

void debugOutput (const juce::String& line)
{
    juce::Logger::outputDebugString (line);
}
}
