#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reading preset files that other programs installed: found by walking
// folders that may hold link cycles, and read with limits, since such a file
// may be of any size or shape.
namespace varlo::roll
{
    // Vendors' text presets (XML and JSON) larger than this are never read.
    constexpr juce::int64 maxPresetTextBytes = 8 * 1024 * 1024;

    // The files below the folders whose extension is `extension` (without
    // the dot, ignoring case), at any depth, each real folder entered once.
    juce::Array<juce::File> findFilesBelow (const juce::Array<juce::File>& folders, const juce::String& extension);

    // The file parsed as XML or JSON when it is a regular file of 1 byte up
    // to maxPresetTextBytes that the XML or JSON guard lets through (a bare
    // document type allowed in XML); else null or void.
    std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File&);
    juce::var readPresetJson (const juce::File&);

    // The first child of `parent` with the tag, ignoring case; null when
    // there is none or no parent.
    const juce::XmlElement* childIgnoringCase (const juce::XmlElement* parent, const juce::String& tag);
}
