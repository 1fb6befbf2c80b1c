/*
 * Checks a string's UTF-8 bytes one sequence at a time. The lead byte sets how many continuation
 * bytes must follow, and each must be present and of the form 10xxxxxx. Example: a lead of 0xE2
 * needs two.
 */
#include "processor/Utf8Check.h"

namespace varlo::text
{
bool isWellFormedUtf8 (const juce::String& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = text.getNumBytesAsUTF8();

    for (size_t i = 0; i < size;)
    {
        const auto first = bytes[i++];

        if (first < 0x80)
            continue;

        const auto following = first >= 0xf8 ? -1 : first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : first >= 0xc0 ? 1 : -1;

        if (following < 0)
            return false;

        for (int n = 0; n < following; ++n, ++i)
            if (i >= size || (bytes[i] & 0xc0) != 0x80)
                return false;
    }

    return true;
}
}
