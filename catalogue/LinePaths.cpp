/*
 * Refuses paths holding control characters before they reach a line-based file, logging each
 * refusal.
 */
#include "catalogue/LinePaths.h"
#include "processor/VarloLog.h"

namespace varlo::catalogue
{
namespace
{
bool isControl (juce::juce_wchar c)
{
    // Tab (0x09), DEL (0x7f) and 0x85 all count.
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

bool isFitForLineFile (const juce::String& path, const juce::String& what)
{
    if (! hasControlCharacter (path))
        return true;

    varloLog ("scan: refusing " + what + " with a control character in its path: " + escapeForLog (path));
    return false;
}
}
