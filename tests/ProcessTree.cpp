/*
 * Reads Linux's /proc to find a process's children and each process's name, command line, run
 * state, ending signal and loaded libraries. ScopedOrphanCollector makes this process a subreaper
 * for its lifetime, so orphaned descendants are re-parented to it. Its collect reaps those that
 * have ended, and its destructor kills and reaps the rest.
 */
#include "tests/ProcessTree.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varlo::test
{
namespace
{
juce::File procFile (int processId, const char* name)
{
    return juce::File ("/proc/" + juce::String (processId)).getChildFile (name);
}

// The fields of /proc/<id>/stat after the process's name: state, parent, ...
juce::StringArray statFieldsOf (int processId)
{
    const auto stat = procFile (processId, "stat").loadFileAsString();
    // The line is cut after the last ')' because a name may hold spaces or ')'. A process that has
    // gone gives an empty file and so no fields.
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
}
}

std::vector<int> childProcessesOf (int parent, bool wholeTree)
{
    std::vector<int> found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto processId = entry.getFile().getFileName().getIntValue();

        // Field 1 is the parent's id. Entries of /proc whose names are not numbers give 0 and are
        // skipped.
        if (processId > 0 && statFieldsOf (processId)[1].getIntValue() == parent)
            found.push_back (processId);
    }

    if (wholeTree)
        for (size_t i = 0, n = found.size(); i < n; ++i)
            for (const auto below : childProcessesOf (found[i], true))
                found.push_back (below);

    return found;
}

juce::String processNameOf (int processId)
{
    return procFile (processId, "stat").loadFileAsString().fromFirstOccurrenceOf ("(", false, false)
                                                          .upToLastOccurrenceOf (")", false, false);
}

juce::String commandLineOf (int processId)
{
    juce::MemoryBlock bytes;
    procFile (processId, "cmdline").loadFileAsData (bytes);

    // cmdline separates arguments with NUL bytes. These become spaces, and the trailing one is
    // trimmed away.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (bytes[i] == 0)
            bytes[i] = ' ';

    return bytes.toString().trim();
}

bool isNoLongerRunning (int processId)
{
    const auto fields = statFieldsOf (processId);
    return fields.isEmpty() || fields[0] == "Z" || fields[0] == "X";
}

bool hasEnded (int processId)
{
    // A zombie whose task folder still lists more than one thread has not fully ended.
    return statFieldsOf (processId)[0] == "Z"
        && procFile (processId, "task").getNumberOfChildFiles (juce::File::findDirectories) == 1;
}

bool isGone (int processId)
{
    return statFieldsOf (processId).isEmpty();
}

int endingSignalOf (int processId)
{
    // Field 52 of the process's stat, its status as waitpid would give it;
    // the fields here start at field 3.
    return statFieldsOf (processId)[49].getIntValue() & 0x7f;
}

bool hasLoaded (int processId, const juce::String& libraryName)
{
    return procFile (processId, "maps").loadFileAsString().contains (libraryName);
}

ScopedOrphanCollector::ScopedOrphanCollector()
{
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
}

ScopedOrphanCollector::~ScopedOrphanCollector()
{
    // Direct children include orphans re-parented here by the subreaper setting. Each is killed
    // and waited for before the setting is dropped.
    for (const auto child : childProcessesOf ((int) ::getpid()))
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }

    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
}

void ScopedOrphanCollector::collect (const std::vector<int>& processIds)
{
    // WNOHANG keeps a process that is not this one's child from blocking the call.
    for (const auto p : processIds)
        if (isNoLongerRunning (p))
            ::waitpid (p, nullptr, WNOHANG);
}
}
