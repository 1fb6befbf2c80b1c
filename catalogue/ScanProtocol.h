#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// What passes over the pipe between the host and a VarloScanner helper, both
// ends in one place. A request is one bundle path; the helper answers each
// with one TYPES document, and says HELLO with its process id once its end of
// the pipe is connected. Every payload is UTF-8 text without a terminating
// zero.
namespace varlo::scan::protocol
{
    // The worker id of the framework's worker command line, "--varloscan:<pipe>".
    inline constexpr const char* workerId = "varloscan";

    juce::MemoryBlock toPayload (const juce::String& text);
    juce::String fromPayload (const juce::MemoryBlock& payload);

    // The reply: <TYPES path="..."> with one PLUGIN element per type, as the
    // framework's default XML text.
    juce::String replyText (const juce::String& bundlePath, const juce::OwnedArray<juce::PluginDescription>& types);

    // The types of a reply to the request for `bundlePath`; nothing when the
    // document is not that reply. The types go into the catalogue and are
    // later loaded in the host's own process, so only VST3 types whose file
    // is the bundle itself or a file inside it are taken.
    std::optional<juce::Array<juce::PluginDescription>> typesOfReply (const juce::XmlElement& document,
                                                                     const juce::String& bundlePath);

    juce::String helloText (int processId);

    // The process id of a HELLO document, if the element is one.
    std::optional<int> helloProcessId (const juce::XmlElement&);
}
