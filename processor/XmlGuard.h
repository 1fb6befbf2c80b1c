#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <memory>

// The one way Varlo reads XML that comes from outside or from its own per-user
// files (saved chains, vendors' presets, the catalogue cache, the roll
// history). The framework's parser trusts its text: document type and entity
// declarations make it expand entities without end or read other files, a
// processing instruction among elements makes it loop for ever, a reference
// to an undeclared entity makes it jump ahead to the next semicolon, it steps
// over the bytes of a broken UTF-8 sequence unseen, and it descends one stack
// frame per nesting level. The text is checked before it reaches the parser,
// which then runs with no outside source to read from.
namespace varlo::xml
{
    // Bounds of the XML read from outside (vendors' presets, helper replies)
    // and of Varlo's own per-user files: far above what any of them needs.
    // Depth and element count bound every reader, saved chains included.
    constexpr size_t maxTextBytes = 64 * 1024 * 1024;
    constexpr int maxDepth = 32;

    // The bound of the two readers of what the plug-in writes itself, a host
    // state and a chain preset: what it writes it must read back, so they take
    // whatever the framework's state block (sized by an int) can hold, and
    // only the depth and element bounds keep their text in check.
    constexpr size_t maxStateBytes = (size_t) std::numeric_limits<int>::max();
    constexpr int maxElements = 100000;

    // What a reader lets through beyond the defaults.
    struct Options
    {
        size_t maxTextBytes = xml::maxTextBytes;

        // A bare document type before the document element, "<!DOCTYPE name>"
        // (no internal subset, no external identifier), as other programs'
        // files may carry.
        bool allowBareDocumentType = false;
    };

    // Whether the text may go to the parser: well-formed UTF-8 within the bounds, no
    // document type (but a bare one where the options allow it), entity or
    // other declaration, no processing instruction after the XML declaration,
    // references only to the predefined entities and to characters within
    // Unicode, and tags, quotes, comments and character data sections closed.
    bool isSafeToParse (const juce::String& text, const Options& = {});

    // The document element of text that is safe to parse; null otherwise.
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text, const Options& = {});

    // The XML of a state block as the framework's copyXmlToBinary writes it,
    // within maxStateBytes. A block without the framework's mark gives null
    // and leaves whyRefused alone; a marked block that cannot be read gives
    // null and says why in whyRefused.
    std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes,
                                                       juce::String* whyRefused = nullptr);

    // The XML of a regular file of at most the options' byte count (UTF-8, a
    // byte-order mark allowed); anything else, a FIFO among them, is not read.
    std::unique_ptr<juce::XmlElement> parseFile (const juce::File&, const Options& = {});
}
