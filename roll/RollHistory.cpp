/*
 * Keeps one roll history for the whole process under rollHistoryLock: the first use parses the XML
 * file into three newest-first lists, each recorded roll pushes its plug-in, maker and kind keys
 * to their fronts and rewrites the file whole, and readers get copies. A file that exists but does
 * not parse is protected: saving first tries to move it aside, and while that fails nothing is
 * written.
 */
#include "roll/RollHistory.h"
#include "processor/Platform.h"
#include "processor/StoredFile.h"
#include "processor/VarloLog.h"
#include "processor/XmlGuard.h"

namespace varlo::roll
{
juce::CriticalSection rollHistoryLock;

namespace
{
// Guarded by rollHistoryLock.
RollHistory history;
bool historyLoaded = false;

// A history file that exists but could not be read waits here until the first
// save moves it aside, so a fresh history never overwrites what it held.
enum class UnreadableFile { none, waiting, stuck };
// stuck differs from waiting only in that a repeated failure to move the file is not logged again;
// every save still retries the move.
UnreadableFile unreadableFile = UnreadableFile::none;

constexpr int maxMakers = 3;
constexpr int maxFamilies = 3;

const juce::String rootTag { "VARLOROLLHISTORY" };
const juce::String pluginsTag { "PLUGINS" };
const juce::String makersTag { "MAKERS" };
const juce::String familiesTag { "FAMILIES" };

// The file's reader trims each line, and a line break would split an entry
// in two; a key without either reads back as it was written.
juce::String keyOf (const juce::String& text)
{
    // Each CR or LF becomes a blank before trimming, so "Foo\r\nBar " becomes "foo  bar".
    return text.toLowerCase().replaceCharacters ("\r\n", "  ").trim();
}

// Moves the entry to the front, removing an equal copy so it appears once, then cuts to the limit:
// pushing b onto [a, b, c] with limit 2 gives [b, c] removed to [a, c], then [b, a, c], then [b,
// a].
void pushFront (juce::StringArray& list, const juce::String& entry, int limit)
{
    if (entry.isEmpty())
        return;

    list.removeString (entry);
    list.insert (0, entry);

    if (list.size() > limit)
        list.removeRange (limit, list.size() - limit);
}

// Only the first child whose tag matches, ignoring case, is read, one entry per line with blanks
// trimmed and empty lines dropped; no such child gives an empty list.
juce::StringArray entriesOf (const juce::XmlElement& root, const juce::String& tag)
{
    for (const auto* child : root.getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase (tag))
        {
            juce::StringArray lines;
            lines.addLines (child->getAllSubText().trim());
            lines.trim();
            lines.removeEmptyStrings();
            return lines;
        }
    }

    return {};
}

// True when nothing unreadable stands where the history is about to go.
bool setAsideUnreadableFile (const juce::File& file)
{
    // With no pending unreadable file, or with that file gone, there is nothing to protect, so the
    // state is cleared.
    if (unreadableFile == UnreadableFile::none || ! file.existsAsFile())
    {
        unreadableFile = UnreadableFile::none;
        return true;
    }

    const auto aside = getUnreadableRollHistoryFile();

    if (file.moveFileTo (aside))
    {
        varloLog ("roll: could not read " + file.getFullPathName() + " - kept it as " + aside.getFullPathName()
                  + " and started a new history");
        unreadableFile = UnreadableFile::none;
        return true;
    }

    if (unreadableFile == UnreadableFile::waiting)
        varloLog ("roll: could not read " + file.getFullPathName() + " nor move it aside - the history is kept"
                  " in memory only");

    unreadableFile = UnreadableFile::stuck;
    return false;
}
}

void RollHistory::push (const juce::String& pluginKey, const juce::String& maker, int kind, int cap)
{
    pushFront (plugins, pluginKey, juce::jmax (cap, 1));
    pushFront (makers, maker, maxMakers);
    pushFront (families, getKindName (kind), maxFamilies);
}

juce::String pluginKeyOf (const juce::PluginDescription& d)
{
    return keyOf (d.fileOrIdentifier + "|" + d.name);
}

juce::String makerKeyOf (const juce::PluginDescription& d)
{
    return keyOf (d.manufacturerName);
}

juce::File getRollHistoryFile()
{
    return platform::userFolder().getChildFile ("roll-history.xml");
}

juce::File getUnreadableRollHistoryFile()
{
    return getRollHistoryFile().getSiblingFile ("roll-history-unreadable.xml");
}

RollHistory getRollHistory()
{
    const juce::ScopedLock sl (rollHistoryLock);
    loadRollHistory();
    return history;
}

void recordRoll (const juce::PluginDescription& description, int candidateCount)
{
    const juce::ScopedLock sl (rollHistoryLock);
    loadRollHistory();
    history.push (pluginKeyOf (description), makerKeyOf (description), kindOf (description),
                  juce::jlimit (4, 40, candidateCount / 4));
    saveRollHistory();
}

void resetRollHistory()
{
    const juce::ScopedLock sl (rollHistoryLock);
    history = {};
    historyLoaded = false;
    unreadableFile = UnreadableFile::none;
}

void loadRollHistory()
{
    if (historyLoaded)
        return;

    // A read that fails is not tried again in this process.
    historyLoaded = true;

    const auto file = getRollHistoryFile();
    const auto xml = varlo::xml::parseFile (file);

    // Bad XML or another root tag in an existing file marks it waiting, so the first save moves it
    // aside instead of overwriting it; a missing file leaves the history empty.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
    {
        if (file.existsAsFile())
            unreadableFile = UnreadableFile::waiting;

        return;
    }

    // Entries are appended as stored, neither deduplicated nor cut, so a file holding more than
    // three makers keeps them all until the next push trims the list.
    history.plugins.addArray (entriesOf (*xml, pluginsTag));
    history.makers.addArray (entriesOf (*xml, makersTag));
    history.families.addArray (entriesOf (*xml, familiesTag));
}

void saveRollHistory()
{
    const auto file = getRollHistoryFile();
    file.getParentDirectory().createDirectory();

    // While the unreadable file can be neither moved nor found gone, nothing is written, so its
    // content survives.
    if (! setAsideUnreadableFile (file))
        return;

    juce::XmlElement root (rootTag);
    root.setAttribute ("version", 1);
    root.createNewChildElement (pluginsTag)->addTextElement (history.plugins.joinIntoString ("\n"));
    root.createNewChildElement (makersTag)->addTextElement (history.makers.joinIntoString ("\n"));
    root.createNewChildElement (familiesTag)->addTextElement (history.families.joinIntoString ("\n"));

    // Written as text so the line feeds between entries are stored as CR LF too.
    if (! files::replaceWithText (file, root.toString()))
        varloLog ("roll: could not write " + file.getFullPathName());
}
}
