#include "processor/StoredFile.h"
#include "processor/Platform.h"

#include <optional>

namespace varlo::files
{
namespace
{
// Where the bytes for a file go: a symbolic link (or a chain of them) is
// followed to the file it names, so the link stays a link. None when the
// links go round in a loop.
std::optional<juce::File> fileBehindLinks (juce::File file)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        if (! file.isSymbolicLink())
            return file;

        file = file.getLinkedTarget();
    }

    return std::nullopt;
}
}

bool replaceWithBytes (const juce::File& file, const void* data, size_t size)
{
    const auto behind = fileBehindLinks (file);

    if (! behind)
        return false;

    const auto& target = *behind;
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

    // The new file keeps who may read and write the old one.
    if (target.existsAsFile() && ! platform::copyPermissions (target, temp.getFile()))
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
