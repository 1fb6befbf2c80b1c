#pragma once

#include "roll/PluginKinds.h"

#include <juce_audio_processors/juce_audio_processors.h>

// What the latest rolls brought, so a roll can weigh down effects, makers and
// kinds that came up lately. One history serves every processor in the
// process; it is read from "roll-history.xml" in the per-user folder the first
// time it is needed and written back whole after every recorded roll.
namespace varlo::roll
{
    struct RollHistory
    {
        juce::StringArray plugins;   // plug-in keys (pluginKeyOf), newest first
        juce::StringArray makers;    // maker keys (makerKeyOf), newest first, at most 3 once pushed
        juce::StringArray families;  // kind names, newest first, at most 3 once pushed

        // Puts one roll at the front of the three lists: an empty key leaves
        // its list alone, an equal entry further back is removed, and the
        // plug-ins are cut to max (cap, 1) entries.
        void push (const juce::String& pluginKey, const juce::String& maker, int kind, int cap);
    };

    // The keys a description is remembered and weighed by: lower case, with
    // no blank or line break at either end and no line break inside, so that
    // a key reads back from the file exactly as it was written.
    juce::String pluginKeyOf (const juce::PluginDescription&);   // fileOrIdentifier, "|", name
    juce::String makerKeyOf (const juce::PluginDescription&);    // manufacturer

    // Guards the process-wide history, its loaded flag and the file. Never
    // held together with the catalogue cache's lock.
    extern juce::CriticalSection rollHistoryLock;

    // A copy of the process-wide history, the file read first when this
    // process has not read it yet.
    RollHistory getRollHistory();

    // Records one fresh roll or pick of the described effect and writes the
    // file. `candidateCount` (the roll candidates in the catalogue) sizes the
    // plug-in list: a quarter of it, held between 4 and 40.
    void recordRoll (const juce::PluginDescription&, int candidateCount);

    // The caller holds rollHistoryLock. Reads the file once per process; a
    // file that exists but cannot be read is set aside by the first save.
    void loadRollHistory();

    // The caller holds rollHistoryLock. Replaces the file with the history.
    void saveRollHistory();

    juce::File getRollHistoryFile();

    // Empties the history and forgets that the file was read, so the next use
    // reads it again as a new process would. Only for tests, which otherwise
    // could not see a history come back from its file within one process.
    void resetRollHistory();

    // Where a history file that could not be read is kept (beside it, one
    // name, replacing an older one) before a fresh history is written.
    juce::File getUnreadableRollHistoryFile();
}
