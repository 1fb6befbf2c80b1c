#include "processor/StoredFile.h"

namespace varlo::files
{
bool replaceWithBytes (const juce::File& target, const void* data, size_t size)
{
    juce::TemporaryFile temp (target);

    {
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk())
            return false;

        const bool written = size == 0 || out.write (data, size);
        out.flush();

        // The stream does not remember a short write in its final flush, so
        // the size on disk is checked as well.
        if (! written || out.getStatus().failed() || out.getPosition() != (juce::int64) size)
            return false;
    }

    if (temp.getFile().getSize() != (juce::int64) size)
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool replaceWithText (const juce::File& target, const juce::String& text)
{
    const auto normalised = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto* utf8 = normalised.toRawUTF8();
    return replaceWithBytes (target, utf8, std::strlen (utf8));
}

bool replaceWithXml (const juce::File& target, const juce::XmlElement& element)
{
    juce::MemoryOutputStream out;
    element.writeTo (out);
    return replaceWithBytes (target, out.getData(), out.getDataSize());
}
}
