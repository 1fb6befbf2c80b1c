#include "roll/PresetFiles.h"
#include "processor/Platform.h"

#include <string>

namespace varlo::roll
{
namespace
{
// The text of a file of sane size; false when it is missing, empty or larger.
bool readSmallText (const juce::File& file, juce::String& text)
{
    if (! file.existsAsFile())
        return false;

    const auto size = file.getSize();

    if (size <= 0 || size > maxPresetTextBytes)
        return false;

    text = file.loadFileAsString();
    return true;
}

// Moves `pos` past the next `end`; false when there is none.
bool skipPast (const std::string& text, size_t& pos, const char* end)
{
    const auto found = text.find (end, pos);

    if (found == std::string::npos)
        return false;

    pos = found + std::char_traits<char>::length (end);
    return true;
}
}

juce::Array<juce::File> findFilesBelow (const juce::Array<juce::File>& folders, const juce::String& extension)
{
    juce::Array<juce::File> found;
    platform::FolderWalk walk;

    for (const auto& folder : folders)
    {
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

bool xmlNestingWithin (const juce::String& source, int limit)
{
    const auto text = source.toStdString();
    int depth = 0;
    size_t pos = 0;

    while ((pos = text.find ('<', pos)) != std::string::npos)
    {
        ++pos;

        if (text.compare (pos, 3, "!--") == 0)
        {
            if (! skipPast (text, pos, "-->"))
                return true;
        }
        else if (text.compare (pos, 8, "![CDATA[") == 0)
        {
            if (! skipPast (text, pos, "]]>"))
                return true;
        }
        else if (pos < text.size() && (text[pos] == '?' || text[pos] == '!'))
        {
            // A declaration; a document type may hold an internal subset in
            // brackets with markup of its own.
            int brackets = 0;

            for (; pos < text.size(); ++pos)
            {
                const auto c = text[pos];
                if (c == '[') ++brackets;
                else if (c == ']') --brackets;
                else if (c == '>' && brackets <= 0) break;
            }
        }
        else if (pos < text.size() && text[pos] == '/')
        {
            --depth;

            if (! skipPast (text, pos, ">"))
                return true;
        }
        else
        {
            // A start tag: its end is the first '>' outside quoted values.
            char quote = 0;
            auto previous = '\0';

            for (; pos < text.size(); ++pos)
            {
                const auto c = text[pos];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }

                previous = c;
            }

            if (previous != '/' && ++depth > limit)
                return false;
        }
    }

    return true;
}

bool jsonNestingWithin (const juce::String& source, int limit)
{
    int depth = 0;
    auto inString = false;
    auto escaped = false;

    for (auto p = source.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)       escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"')  inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file)
{
    juce::String text;

    if (! readSmallText (file, text) || ! xmlNestingWithin (text, maxPresetNesting))
        return {};

    return juce::parseXML (text);
}

juce::var readPresetJson (const juce::File& file)
{
    juce::String text;

    if (! readSmallText (file, text) || ! jsonNestingWithin (text, maxPresetNesting))
        return {};

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed())
        return {};

    return parsed;
}
}
