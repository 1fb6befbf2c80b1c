#include "catalogue/LinePaths.h"
#include "processor/VarloLog.h"

namespace varlo::catalogue
{
namespace
{
bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}
}

bool hasControlCharacter (const juce::String& text)
{
    for (const auto c : text)
        if (isControl (c))
            return true;

    return false;
}

juce::String printable (const juce::String& text)
{
    if (! hasControlCharacter (text))
        return text;

    juce::String result;

    for (const auto c : text)
    {
        if (c == '\n')       result << "\\n";
        else if (c == '\r')  result << "\\r";
        else if (c == '\t')  result << "\\t";
        else if (isControl (c))
            result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            result << juce::String::charToString (c);
    }

    return result;
}

bool isFitForLineFile (const juce::String& path, const juce::String& what)
{
    if (! hasControlCharacter (path))
        return true;

    varloLog ("scan: refusing " + what + " with a control character in its path: " + printable (path));
    return false;
}
}
