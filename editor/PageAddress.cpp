/*
 * Picks the address the editor's page loads from, adds a build stamp to it, finds a copy installed
 * beside the module, and decides whether two addresses are the same page. identityOf reduces an
 * address to its scheme, host and port, or to "file:" plus the decoded path, and isSamePage
 * compares those identities.
 */
#include "editor/PageAddress.h"
#include "processor/Settings.h"

namespace varlo::page
{
namespace
{
    const char* const builtInAddress = "https://www.ostrelplugins.com/varlo/ui/index.html?plugin=1";

    // The scheme, lower-cased; empty when the text has none.
    juce::String schemeOf (const juce::String& address)
    {
        const auto colon = address.indexOfChar (':');

        // A colon at position 0, or none at all, means no scheme. The text before the colon must
        // hold only letters, digits, '+', '.' and '-'.
        if (colon <= 0 || ! address.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-"))
            return {};

        return address.substring (0, colon).toLowerCase();
    }

    juce::String withoutQueryAndFragment (const juce::String& text)
    {
        const auto end = text.indexOfAnyOf ("?#");
        return end < 0 ? text : text.substring (0, end);
    }

    // What identifies a page: "file:" and the decoded path for a local file,
    // else the scheme, host and port (the default port dropped).
    juce::String identityOf (const juce::String& address)
    {
        const auto trimmed = address.trim();
        const auto scheme = schemeOf (trimmed);

        if (scheme.isEmpty())
            return {};

        auto rest = trimmed.substring (scheme.length() + 1);

        if (scheme == "file")
        {
            auto path = withoutQueryAndFragment (rest);

            if (path.startsWith ("//"))
            {
                path = path.substring (2);
                const auto slash = path.indexOfChar ('/');
                const auto hostName = slash < 0 ? path : path.substring (0, slash);

                // A file address naming any other host gets an empty identity, so it never
                // matches.
                if (hostName.isNotEmpty() && ! hostName.equalsIgnoreCase ("localhost"))
                    return {};

                path = slash < 0 ? juce::String ("/") : path.substring (slash);
            }

            // '+' is escaped first so that decoding keeps it as a literal plus rather than turning
            // it into a space.
            return "file:" + juce::URL::removeEscapeChars (path.replace ("+", "%2B"));
        }

        if (! rest.startsWith ("//"))
            return {};

        rest = rest.substring (2);
        auto authority = rest.substring (0, rest.indexOfAnyOf ("/?#") < 0 ? rest.length() : rest.indexOfAnyOf ("/?#"));
        // Any user part before the last '@' is dropped, and the host is lower-cased so that case
        // does not matter.
        authority = authority.fromLastOccurrenceOf ("@", false, false).toLowerCase();

        if ((scheme == "https" && authority.endsWith (":443")) || (scheme == "http" && authority.endsWith (":80")))
            authority = authority.upToLastOccurrenceOf (":", false, false);

        if (authority.isEmpty())
            return {};

        return scheme + "://" + authority;
    }
}

juce::String configuredAddress()
{
    const auto fromSetting = varlo::settings::text ("VARLO_UI_URL").trim();
    return fromSetting.isNotEmpty() ? fromSetting : juce::String (builtInAddress);
}

juce::String buildStamp (const juce::String& dateAndTime)
{
    juce::String stamp;

    for (auto c : dateAndTime)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            stamp << juce::String::charToString (c);

    return stamp;
}

juce::String buildStamp()
{
    return buildStamp (juce::String (__DATE__) + " " + __TIME__);
}

juce::String withStamp (const juce::String& address, const juce::String& stamp)
{
    // "a?x=1" with stamp "S" gives "a?x=1&v=S", and "a" gives "a?v=S".
    return address + (address.containsChar ('?') ? "&" : "?") + "v=" + stamp;
}

juce::String installedAddress (const juce::File& loadedModule)
{
    const auto folder = loadedModule.getParentDirectory();

    // The Resources sibling is tried before the module's own folder, and the first index.html
    // found wins.
    for (const auto& candidate : { folder.getSiblingFile ("Resources").getChildFile ("page"),
                                   folder.getChildFile ("page") })
    {
        const auto index = candidate.getChildFile ("index.html");

        if (index.existsAsFile())
            return juce::URL (index).toString (false);
    }

    return {};
}

bool isSamePage (const juce::String& address, const juce::String& configured)
{
    const auto identity = identityOf (address);
    // An empty identity never matches, even when both addresses lack one.
    return identity.isNotEmpty() && identity == identityOf (configured);
}
}
