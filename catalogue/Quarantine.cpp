#include "catalogue/Quarantine.h"
#include "catalogue/LinePaths.h"
#include "processor/StoredFile.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"

#include <algorithm>

namespace varlo::catalogue
{
namespace
{
juce::CriticalSection quarantineLock;
juce::StringArray quarantined;
bool quarantineLoaded = false;

enum class StrikeCause { hostDied, helperFailed };

juce::StringArray readList (const juce::File& file)
{
    juce::StringArray lines;

    if (file.existsAsFile())
        lines.addLines (platform::readRegularTextFile (file));

    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty())
            lines.remove (i);

    return lines;
}

bool writeList (const juce::File& file, const juce::StringArray& lines)
{
    return files::replaceWithText (file, lines.joinIntoString ("\n"));
}


juce::String firstStrikeMessage (StrikeCause cause, const juce::String& path)
{
    if (cause == StrikeCause::hostDied)
        return "scan: " + inQuotes (path) + " was being catalogued when this host last died. Noted, not blocked"
               " - a force-quit looks the same from here. If it happens again with the same bundle, that bundle is quarantined.";

    return "scan: opening " + inQuotes (path) + " killed the scanner. Noted, not blocked"
           " - a DAW quitting mid-scan looks the same from here. Once more and it is quarantined.";
}

juce::String quarantineMessage (StrikeCause cause, const juce::String& path)
{
    const auto why = cause == StrikeCause::hostDied
                         ? juce::String (" - the second time cataloguing it did not return, so it takes this host down with it.")
                         : juce::String (" - the second time opening it killed the scanner.");

    return "scan: QUARANTINED " + inQuotes (path) + why + " It will not be enumerated again. Delete its line from "
           + getQuarantineFile().getFullPathName() + " to retry it.";
}

juce::StringArray readQuarantineList (const juce::File& file)
{
    auto lines = readList (file);
    lines.trim();
    return lines;
}

constexpr const char* inflightPrefix = "scan-inflight-";

// The in-flight files whose processes can no longer finish their open: the
// shared one of earlier versions, and those named with the id of a process
// that is not running (or with this process's id, which some process before
// it had). A running process's own file is its open under way.
juce::Array<juce::File> leftOverInflightFiles()
{
    juce::Array<juce::File> files;

    for (const auto& file : platform::userFolder().findChildFiles (juce::File::findFiles, false, juce::String (inflightPrefix) + "*.txt"))
    {
        const auto id = file.getFileNameWithoutExtension().fromFirstOccurrenceOf (inflightPrefix, false, false);

        if (id.isEmpty() || ! id.containsOnly ("0123456789") || id.length() > 9)
            continue;

        const auto processId = id.getIntValue();

        if (processId == platform::currentProcessId() || ! platform::isProcessRunning (processId))
            files.add (file);
    }

    // Settled in one order, whatever order the folder lists them in.
    std::sort (files.begin(), files.end());

    if (getSharedInflightFile().existsAsFile())
        files.insert (0, getSharedInflightFile());

    return files;
}

// With quarantineLock and the per-user folder's lock held, and the list loaded.
void recordStrike (const juce::String& path, StrikeCause cause)
{
    if (quarantined.contains (path) || ! isFitForLineFile (path, "a bundle"))
        return;

    // Another process may have quarantined it since this one loaded the
    // list; then it is quarantined here too, and earns no strike.
    if (readQuarantineList (getQuarantineFile()).contains (path))
    {
        quarantined.add (path);
        return;
    }

    const auto strikesFile = getStrikesFile();
    auto strikes = readList (strikesFile);

    // A strike or quarantine that is not on disk is forgotten when this
    // process ends, so its failed write is reported next to the message.
    juce::StringArray failures;

    if (strikes.contains (path))
    {
        quarantined.add (path);

        // What another process quarantined since this one loaded the list
        // is on disk only: start from the file as it is now.
        const auto quarantineFile = getQuarantineFile();
        auto onDisk = readQuarantineList (quarantineFile);
        onDisk.addIfNotAlreadyThere (path);

        if (writeList (quarantineFile, onDisk))
        {
            strikes.removeString (path);

            if (! writeList (strikesFile, strikes))
                failures.add ("scan: FAILED to write " + strikesFile.getFullPathName());
        }
        else
        {
            // The strike line stays, so the next process still knows of the
            // bundle and quarantines it at its next failure.
            failures.add ("scan: FAILED to write " + quarantineFile.getFullPathName()
                          + " - " + inQuotes (path) + " stays quarantined only until this host quits");
        }

        varloLog (quarantineMessage (cause, path));
    }
    else
    {
        strikes.add (path);

        if (! writeList (strikesFile, strikes))
            failures.add ("scan: FAILED to write " + strikesFile.getFullPathName()
                          + " - the strike against " + inQuotes (path) + " is not kept");

        varloLog (firstStrikeMessage (cause, path));
    }

    for (const auto& line : failures)
        varloLog (line);
}
}

juce::File getInflightFile()     { return getInflightFile (platform::currentProcessId()); }
juce::File getSharedInflightFile() { return platform::userFolder().getChildFile ("scan-inflight.txt"); }

juce::File getInflightFile (int processId)
{
    return platform::userFolder().getChildFile (inflightPrefix + juce::String (processId) + ".txt");
}
juce::File getStrikesFile()      { return platform::userFolder().getChildFile ("scan-strikes.txt"); }
juce::File getQuarantineFile()   { return platform::userFolder().getChildFile ("scan-quarantine.txt"); }

void loadQuarantine()
{
    const juce::ScopedLock sl (quarantineLock);

    if (quarantineLoaded)
        return;

    quarantineLoaded = true;

    quarantined = readQuarantineList (getQuarantineFile());

    if (leftOverInflightFiles().isEmpty())
        return;

    // Two hosts starting at once must not both turn one left-over file into
    // a strike: the second finds it gone.
    const platform::FolderLock otherProcesses (platform::userFolder());

    for (const auto& inflightFile : leftOverInflightFiles())
    {
        const auto inflight = platform::readRegularTextFile (inflightFile).trim();
        inflightFile.deleteFile();

        if (inflight.isNotEmpty() && ! quarantined.contains (inflight))
            recordStrike (inflight, StrikeCause::hostDied);
    }
}

bool isQuarantined (const juce::String& bundlePath)
{
    const auto path = bundlePath.trim();

    const juce::ScopedLock sl (quarantineLock);
    loadQuarantine();
    return path.isNotEmpty() && quarantined.contains (path);
}

void recordHelperStrike (const juce::String& bundlePath)
{
    const auto path = bundlePath.trim();

    if (path.isEmpty())
        return;

    const juce::ScopedLock sl (quarantineLock);
    loadQuarantine();

    const auto folder = platform::userFolder();
    folder.createDirectory();

    // Other processes read and rewrite the same files.
    const platform::FolderLock otherProcesses (folder);
    recordStrike (path, StrikeCause::helperFailed);
}

void clearStrike (const juce::String& bundlePath)
{
    const auto path = bundlePath.trim();
    const auto strikesFile = getStrikesFile();

    if (! isFitForLineFile (path, "a bundle"))
        return;

    const juce::ScopedLock sl (quarantineLock);

    if (! strikesFile.existsAsFile())
        return;

    const platform::FolderLock otherProcesses (strikesFile.getParentDirectory());

    auto strikes = readList (strikesFile);

    if (! strikes.contains (path))
        return;

    strikes.removeString (path);

    if (! writeList (strikesFile, strikes))
        varloLog ("scan: FAILED to write " + strikesFile.getFullPathName()
                  + " - the strike against " + inQuotes (path) + " is still there");
}
}
