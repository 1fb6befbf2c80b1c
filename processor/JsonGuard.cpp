#include "processor/JsonGuard.h"
#include "processor/Utf8Check.h"

#include <vector>

namespace varlo::json
{
namespace
{
using CharPointer = juce::String::CharPointerType;
using juce::CharacterFunctions;

// Reads text step for step as the framework's JSON parser does, with the same
// character functions, keeping the open arrays and objects on a stack of its
// own instead of the call stack. Wherever that parser would throw, or where
// this reading could part from it, the text is refused.
class Reader
{
public:
    Reader (CharPointer text, int limit) : p (text), depthLimit (limit) {}

    bool read()
    {
        // The parser takes one array or object and ignores what follows it.
        skipWhitespace();

        if (matchIf ('{'))
            return open (true) && readContainers();

        if (matchIf ('['))
            return open (false) && readContainers();

        return false;
    }

private:
    CharPointer p;
    const int depthLimit;
    std::vector<bool> containers;   // true for an object, false for an array

    // The next character, never stepping past the end of the text.
    juce::juce_wchar next()
    {
        return *p == 0 ? 0 : p.getAndAdvance();
    }

    bool matchIf (char c)
    {
        if (*p != (juce::juce_wchar) c)
            return false;

        ++p;
        return true;
    }

    void skipWhitespace() { p = p.findEndOfWhitespace(); }

    bool open (bool isObject)
    {
        if ((int) containers.size() >= depthLimit)
            return false;

        containers.push_back (isObject);
        return true;
    }

    // The loops of the parser's array and object readers, for every level.
    bool readContainers()
    {
        auto afterValue = false;

        for (;;)
        {
            const auto inObject = containers.back();
            skipWhitespace();

            if (afterValue)
            {
                if (matchIf (','))
                {
                    afterValue = false;
                    continue;
                }

                if (! matchIf (inObject ? '}' : ']'))
                    return false;

                containers.pop_back();

                if (containers.empty())
                    return true;

                continue;
            }

            if (matchIf (inObject ? '}' : ']'))
            {
                containers.pop_back();

                if (containers.empty())
                    return true;

                afterValue = true;
                continue;
            }

            if (inObject)
            {
                // A property name: in double quotes only.
                if (! matchIf ('"') || ! skipString ('"'))
                    return false;

                skipWhitespace();

                if (! matchIf (':'))
                    return false;

                skipWhitespace();
            }

            const auto start = p;
            const auto c = next();

            switch (c)
            {
                case '{':
                case '[':
                    if (! open (c == '{'))
                        return false;

                    continue;

                case '"':
                case '\'':
                    if (! skipString (c))
                        return false;

                    break;

                case '-':
                    skipWhitespace();

                    if (! skipNumber())
                        return false;

                    break;

                case '0': case '1': case '2': case '3': case '4':
                case '5': case '6': case '7': case '8': case '9':
                    p = start;

                    if (! skipNumber())
                        return false;

                    break;

                case 't': if (! matchWord ("rue"))  return false; break;
                case 'f': if (! matchWord ("alse")) return false; break;
                case 'n': if (! matchWord ("ull"))  return false; break;

                default:
                    return false;
            }

            afterValue = true;
        }
    }

    bool matchWord (const char* rest)
    {
        while (*rest != 0)
            if (! matchIf (*rest++))
                return false;

        return true;
    }

    // Past the closing quote of a string whose opening quote was read. After
    // a backslash the next character is taken as it is, except "u", which
    // takes four hexadecimal digits (a pair for one character is read as two
    // such escapes, as the parser's reading comes to the same place).
    bool skipString (juce::juce_wchar quote)
    {
        for (;;)
        {
            auto c = next();

            if (c == quote)
                return true;

            if (c == '\\')
            {
                c = next();

                if (c == 'u')
                    for (int i = 0; i < 4; ++i)
                        if (CharacterFunctions::getHexDigitValue (next()) < 0)
                            return false;
            }

            if (c == 0)
                return false;
        }
    }

    // Past a number starting at p. The parser would read any first character
    // as a digit; only a digit is taken here.
    bool skipNumber()
    {
        const auto start = p;

        if (*p < '0' || *p > '9')
            return false;

        ++p;

        for (;;)
        {
            const auto last = p;
            const auto c = next();

            if (c >= '0' && c <= '9')
                continue;

            if (c == 'e' || c == 'E' || c == '.')
            {
                p = start;
                CharacterFunctions::readDoubleValue (p);
                return true;
            }

            if (CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                p = last;
                return true;
            }

            return false;
        }
    }
};
}

bool isSafeToParse (const juce::String& text, int depthLimit)
{
    // Behind a broken UTF-8 sequence the parser may step past the end of the text.
    if (! varlo::text::isWellFormedUtf8 (text))
        return false;

    return Reader (text.getCharPointer(), depthLimit).read();
}

juce::var parse (const juce::String& text)
{
    if (! isSafeToParse (text))
        return {};

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed())
        return {};

    return parsed;
}
}
