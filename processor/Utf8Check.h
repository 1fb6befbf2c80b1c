#pragma once

#include <juce_core/juce_core.h>

// The framework's UTF-8 text pointer steps over as many bytes as a sequence's
// first byte announces without looking at them (and its own validity check
// does not look at them either). Its parsers would therefore pass over markup,
// or the end of the text, hidden behind a broken sequence, where a reading of
// the bytes sees it. The guards refuse such text.
namespace varlo::text
{
    // Whether every byte from 0x80 up belongs to a sequence whose first byte
    // (0xC0 to 0xF7) is followed by exactly the continuation bytes (0x80 to
    // 0xBF) it announces.
    bool isWellFormedUtf8 (const juce::String&);
}
