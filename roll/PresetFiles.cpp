/*
 * Finds and reads preset files that other programs installed: a folder walk gathers files by
 * extension below several roots, and the XML and JSON readers pass each file through the shared
 * guards, capped at maxPresetTextBytes.
 */
#include "roll/PresetFiles.h"
#include "processor/JsonGuard.h"
#include "processor/Platform.h"
#include "processor/XmlGuard.h"

namespace varlo::roll
{
juce::Array<juce::File> findFilesBelow (const juce::Array<juce::File>& folders, const juce::String& extension)
{
    juce::Array<juce::File> found;
    // One walk object is built outside the loop and serves every root folder in turn.
    platform::FolderWalk walk;

    for (const auto& folder : folders)
    {
        // A default-constructed File or a path that is not a directory is skipped rather than
        // walked.
        if (folder == juce::File() || ! folder.isDirectory())
            continue;

        walk.walk (folder, [&] (const juce::File& entry, bool isFolder)
        {
            if (! isFolder && entry.hasFileExtension (extension))
                found.add (entry);

            return true;
        });
    }

    return found;
}

const juce::XmlElement* childIgnoringCase (const juce::XmlElement* parent, const juce::String& tag)
{
    if (parent != nullptr)
        for (auto* child : parent->getChildIterator())
            if (child->getTagName().equalsIgnoreCase (tag))
                return child;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file)
{
    varlo::xml::Options options;
    options.maxTextBytes = (size_t) maxPresetTextBytes;
    // Vendor preset XML is allowed to carry a bare document type declaration.
    options.allowBareDocumentType = true;
    return varlo::xml::parseFile (file, options);
}

juce::var readPresetJson (const juce::File& file)
{
    return varlo::json::parse (varlo::platform::readRegularTextFile (file, (size_t) maxPresetTextBytes));
}
}
