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

juce::StringArray standardVst3Folders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return { home.getChildFile (".vst3").getFullPathName(),
             "/usr/lib/vst3",
             "/usr/local/lib/vst3" };
}

bool sameFolderPath (const juce::String& a, const juce::String& b)
{
    return juce::File::areFileNamesCaseSensitive() ? a == b
                                                   : a.equalsIgnoreCase (b);
}

juce::String withoutTrailingSeparators (const juce::String& path)
{
    auto result = path;

    while (result.length() > 1 && result.endsWithChar ('/'))
        result = result.dropLastCharacters (1);

    return result;
}

juce::String fileNameOf (const juce::String& path)
{
    // Without checking the path, so a bare name or a relative path gives its
    // last component too.
    return juce::File::createFileWithoutCheckingPath (path).getFileName();
}
}
