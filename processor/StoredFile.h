#pragma once

#include <juce_core/juce_core.h>

// The one way Varlo replaces a file it keeps. The bytes go to a temporary file
// beside the target, which is flushed and checked (stream status and size)
// before it is renamed over the target. A short write, a full disk or a
// missing folder leaves the old file as it was and answers false. A symbolic
// link is written through, to the file it names, and the file keeps its
// permissions.
namespace varlo::files
{
    bool replaceWithBytes (const juce::File& target, const void* data, size_t size);

    // UTF-8 without a byte-order mark; every "\n" (or "\r\n") is written as CR LF.
    bool replaceWithText (const juce::File& target, const juce::String& text);

    // The element as the framework writes XML (with its declaration), line ends CR LF.
    bool replaceWithXml (const juce::File& target, const juce::XmlElement&);
}
