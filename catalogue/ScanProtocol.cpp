/*
 * Encodes and checks the messages that pass between the host and the scanner helper: UTF-8
 * payloads, a TYPES reply built from the framework's XML for each description, and a HELLO
 * carrying a process id. On the host side a reply is accepted only for the exact path that was
 * asked for, and only VST3 types that name that bundle or a file inside it are kept.
 */
#include "catalogue/ScanProtocol.h"

namespace varlo::scan::protocol
{
juce::MemoryBlock toPayload (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating zero, so one byte fewer is copied: "ab" is sent as 2
    // bytes.
    return { utf8.getAddress(), utf8.sizeInBytes() - 1 };
}

juce::String fromPayload (const juce::MemoryBlock& payload)
{
    // The length comes from the block itself, because the payload carries no terminator.
    return juce::String::fromUTF8 (static_cast<const char*> (payload.getData()), (int) payload.getSize());
}

juce::String replyText (const juce::String& bundlePath, const juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::XmlElement reply ("TYPES");
    reply.setAttribute ("path", bundlePath);

    for (const auto* type : types)
        reply.addChildElement (type->createXml().release());

    return reply.toString();
}

namespace
{
bool namesBundle (const juce::String& file, const juce::String& bundlePath)
{
    if (file == bundlePath)
        return true;

    const auto separator = juce::File::getSeparatorString();

    // The path must start with the bundle path plus a separator, so "/x/A.vst3b" is not taken as
    // part of "/x/A.vst3".
    if (! file.startsWith (bundlePath + separator))
        return false;

    // The rest of the path is split at separators and any ".." part refuses it, so
    // "/x/A.vst3/../B.vst3" does not count as inside the bundle.
    return ! juce::StringArray::fromTokens (file.substring (bundlePath.length()), separator, "").contains ("..");
}
}

std::optional<juce::Array<juce::PluginDescription>> typesOfReply (const juce::XmlElement& document,
                                                                 const juce::String& bundlePath)
{
    // The path is compared exactly, case included.
    if (! document.hasTagName ("TYPES") || ! document.hasAttribute ("path")
        || document.getStringAttribute ("path") != bundlePath)
        return std::nullopt;

    juce::Array<juce::PluginDescription> types;

    for (const auto* child : document.getChildIterator())
    {
        juce::PluginDescription type;

        // A child that fails to load, is not VST3 or names another file is dropped without notice;
        // an empty array is still a valid reply.
        if (type.loadFromXml (*child) && type.pluginFormatName == "VST3" && namesBundle (type.fileOrIdentifier, bundlePath))
            types.add (type);
    }

    return types;
}

juce::String helloText (int processId)
{
    juce::XmlElement hello ("HELLO");
    hello.setAttribute ("pid", processId);
    return hello.toString();
}

std::optional<int> helloProcessId (const juce::XmlElement& element)
{
    if (! element.hasTagName ("HELLO"))
        return std::nullopt;

    const auto pid = element.getIntAttribute ("pid");
    // A missing or non-numeric pid reads as 0, which, like any negative id, gives nothing.
    return pid > 0 ? std::optional<int> (pid) : std::nullopt;
}
}
