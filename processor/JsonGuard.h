#pragma once

#include <juce_core/juce_core.h>

// The one way Varlo reads JSON that comes from outside (vendors' preset
// lists). The framework's parser descends one stack frame per array or
// object, so the text is first read the way that parser reads it, without
// recursion, and refused when it nests too deep or when that reading cannot
// follow it.
namespace varlo::json
{
    // Deeper nesting than any real preset list has.
    constexpr int maxDepth = 32;

    // Whether the text may go to the framework's parser: well-formed UTF-8, and read
    // as that parser reads it (strings in either quote, escapes, numbers) a
    // well-formed array or object whose arrays and objects nest no deeper
    // than maxDepth. Text that parser would refuse is refused here too.
    bool isSafeToParse (const juce::String& text, int depthLimit = maxDepth);

    // The array or object of text that is safe to parse; void otherwise.
    juce::var parse (const juce::String& text);
}
