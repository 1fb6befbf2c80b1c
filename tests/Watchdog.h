#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace varlo::test
{
// Runs `work` on a thread of its own while this thread runs the message loop,
// and answers whether it finished within `timeoutMs`. When it has not,
// `release` (when given) is called again and again until the work returns, so
// that a reader blocked on a FIFO gets its end and the test can fail rather
// than hang. Work that still does not return (a parser looping for ever)
// cannot be left behind: the process then ends with a failure message.
bool finishesWithin (int timeoutMs, const std::function<void()>& work, const std::function<void()>& release = {});

// Makes a FIFO at `file`, its folders created first; false when it cannot.
bool makeFifo (const juce::File& file);

// Opens the FIFO for writing without blocking and closes it again: a reader
// blocked in opening or reading it sees its end.
void releaseFifoReader (const juce::File& fifo);
}
