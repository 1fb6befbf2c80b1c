#include "processor/XmlGuard.h"
#include "processor/Platform.h"
#include "processor/Utf8Check.h"

#include <cstring>

namespace varlo::xml
{
namespace
{
// The framework's mark at the start of an XML state block (AudioProcessor::copyXmlToBinary).
constexpr juce::uint32 stateBlockMark = 0x21324356;

bool startsWith (const char* text, const char* prefix) noexcept
{
    return std::strncmp (text, prefix, std::strlen (prefix)) == 0;
}

// Just past the terminator, or null when the text never has it.
const char* skipPast (const char* text, const char* terminator) noexcept
{
    const auto* found = std::strstr (text, terminator);
    return found != nullptr ? found + std::strlen (terminator) : nullptr;
}

// Past one of the five predefined entities' names and its semicolon, or null.
const char* skipPredefinedEntity (const char* name) noexcept
{
    for (const auto* predefined : { "amp;", "lt;", "gt;", "quot;", "apos;" })
    {
        size_t i = 0;

        while (predefined[i] != 0 && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) name[i])
                                          == (juce::juce_wchar) predefined[i])
            ++i;

        if (predefined[i] == 0)
            return name + i;
    }

    return nullptr;
}

// Past a reference starting at '&', or null when it is not a predefined
// entity or a character reference that names a character. With no
// declarations any other name is undeclared, and the parser looks for its end
// at the next semicolon wherever that is, inside a comment or a character data
// section included, and reads on from there. The predefined names are matched
// ignoring case, as the parser matches them.
const char* skipReference (const char* text) noexcept
{
    if (text[1] != '#')
        return skipPredefinedEntity (text + 1);

    text += 2;
    const auto hex = *text == 'x' || *text == 'X';

    if (hex)
        ++text;

    juce::uint64 value = 0;
    int digits = 0;

    for (; *text != ';'; ++text)
    {
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *text)
                               : (*text >= '0' && *text <= '9' ? *text - '0' : -1);

        if (digit < 0 || ++digits > 8)
            return nullptr;

        value = value * (hex ? 16u : 10u) + (juce::uint64) digit;
    }

    if (digits == 0 || value == 0 || value > 0x10ffff)
        return nullptr;

    return text + 1;
}

// Past a start tag beginning at '<' (its attribute values skipped whole), or
// null when it does not close. selfClosing tells whether it ended with "/>".
const char* skipStartTag (const char* text, bool& selfClosing) noexcept
{
    for (++text;;)
    {
        const auto c = *text;

        if (c == 0 || c == '<')
            return nullptr;

        if (c == '>')
        {
            selfClosing = text[-1] == '/';
            return text + 1;
        }

        // Where the parser gives up on a tag, it reads the rest of it as text
        // of the enclosing element, so a reference counts here too.
        if (c == '&')
        {
            if ((text = skipReference (text)) == nullptr)
                return nullptr;

            continue;
        }

        if (c != '"' && c != '\'')
        {
            ++text;
            continue;
        }

        for (++text; *text != c;)
        {
            if (*text == 0 || *text == '<')
                return nullptr;

            if (*text == '&')
            {
                if ((text = skipReference (text)) == nullptr)
                    return nullptr;
            }
            else
            {
                ++text;
            }
        }

        ++text;
    }
}

bool isNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == ':' || c == '.' || c == '-';
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Past a bare document type "<!DOCTYPE name>" starting at '<', or null for
// any other declaration.
const char* skipBareDocumentType (const char* text) noexcept
{
    if (! startsWith (text, "<!DOCTYPE") || ! isBlank (text[9]))
        return nullptr;

    text += 9;

    while (isBlank (*text))
        ++text;

    const auto* name = text;

    while (isNameCharacter (*text))
        ++text;

    if (text == name)
        return nullptr;

    while (isBlank (*text))
        ++text;

    return *text == '>' ? text + 1 : nullptr;
}
}

bool isSafeToParse (const juce::String& text, const Options& options)
{
    const auto numBytes = text.getNumBytesAsUTF8();

    if (numBytes > options.maxTextBytes)
        return false;

    if (! varlo::text::isWellFormedUtf8 (text))
        return false;

    const auto* p = text.toRawUTF8();

    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;

    if (startsWith (p, "<?xml") && (p = skipPast (p, "?>")) == nullptr)
        return false;

    int depth = 0;
    int elements = 0;
    auto documentType = false;

    while (*p != 0)
    {
        if (*p == '&')
        {
            if ((p = skipReference (p)) == nullptr)
                return false;

            continue;
        }

        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, "<!--"))
            p = skipPast (p + 4, "-->");
        else if (startsWith (p, "<![CDATA["))
            p = skipPast (p + 9, "]]>");
        else if (p[1] == '!' && options.allowBareDocumentType && elements == 0 && ! documentType)
        {
            // Before the document element only: among elements the parser
            // would give up on the element it is in and read on in its parent.
            p = skipBareDocumentType (p);
            documentType = true;
        }
        else if (p[1] == '!' || p[1] == '?')
            return false; // a declaration or a processing instruction
        else if (p[1] == '/')
        {
            depth = juce::jmax (0, depth - 1);
            p = skipPast (p, ">");
        }
        else
        {
            if (++depth > maxDepth || ++elements > maxElements)
                return false;

            bool selfClosing = false;
            p = skipStartTag (p, selfClosing);

            if (selfClosing)
                --depth;
        }

        if (p == nullptr)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, const Options& options)
{
    if (! isSafeToParse (text, options))
        return {};

    // Made from text alone, the document has no source to read other files from.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes, juce::String* whyRefused)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateBlockMark)
        return {};

    const auto refuse = [whyRefused] (const juce::String& why)
    {
        if (whyRefused != nullptr)
            *whyRefused = why;

        return std::unique_ptr<juce::XmlElement>();
    };

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return refuse ("it holds no XML text");

    const auto available = juce::jmin (sizeInBytes - 8, length);

    // Decoded from a copy that ends in a zero byte, so that a cut-off
    // character cannot be read past the block; the copy goes at once.
    const auto text = [&]
    {
        juce::MemoryBlock copy (bytes + 8, (size_t) available);
        copy.append ("", 1);
        return juce::String::fromUTF8 (static_cast<const char*> (copy.getData()), available);
    }();

    if (! isSafeToParse (text, Options { maxStateBytes }))
        return refuse ("the XML check refused it (a declaration, a processing instruction, an unclosed tag or quote, "
                       "an undeclared entity, broken UTF-8, "
                       "more than " + juce::String (maxDepth) + " levels or more than "
                       + juce::String (maxElements) + " elements)");

    // Made from text alone, the document has no source to read other files from.
    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();

    if (xml == nullptr)
        return refuse ("it is not well-formed XML" + (document.getLastParseError().isNotEmpty()
                                                          ? ": " + document.getLastParseError() : juce::String()));

    return xml;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, const Options& options)
{
    return parse (platform::readRegularTextFile (file, options.maxTextBytes), options);
}
}
